/*
 * Builds the library on disk: it names the top folders and the images folder under the default
 * root, creates the folders under a given root and writes the read-me once. createLibraryFolders
 * calls writeReadMeIfNeeded only after the folders exist, and neither step overwrites anything
 * already present.
 */
#include "core/LibraryFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace zephyrola {

QString frontendImagesFolder()
{
    return defaultLibraryRoot() + QStringLiteral("/Media/Frontend/Images");
}

QStringList libraryTopFolders()
{
    return {QStringLiteral("Roms"), QStringLiteral("Media"), QStringLiteral("Databases"),
            QStringLiteral("Bezels"), QStringLiteral("Emulators")};
}

QByteArray libraryReadMeText()
{
    return QByteArrayLiteral(
        "Welcome to Zephyrola!\n"
        "\n"
        "Put your files in these folders:\n"
        "\n"
        "  Roms/<System>/     e.g. Roms/MAME/ for arcade ROMs, Roms/GCE Vectrex/ for Vectrex "
        "carts\n"
        "  Media/<System>/    your HyperSpin media pack (wheel art, videos, backgrounds)\n"
        "  Databases/<System>/  the HyperSpin XML game list for that system\n"
        "\n"
        "Zephyrola uses Debian's MAME (or one in Emulators/mame), so you only need to supply your "
        "own\n"
        "ROMs and media. Launch Zephyrola and pick which systems to show in Settings.");
}

void createLibraryFolders(const QString &root)
{
    // mkpath's result is ignored, so a root that cannot be made still lets each top folder be
    // tried.
    QDir().mkpath(root);
    for (const QString &folder : libraryTopFolders())
        QDir().mkpath(root + QLatin1Char('/') + folder);
    writeReadMeIfNeeded(root);
}

void writeReadMeIfNeeded(const QString &root)
{
    const QString path = root + QStringLiteral("/READ ME FIRST.txt");
    const QFileInfo info(path);
    // A dangling link is an entry too: never replace it.
    if (info.exists() || info.isSymLink())
        return;
    // QSaveFile writes to a temporary file and only commit() puts it at the path, so a failed
    // write leaves no half-written read-me.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(libraryReadMeText());
    file.commit();
}

} // namespace zephyrola
