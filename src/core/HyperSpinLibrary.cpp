#include "HyperSpinLibrary.h"

#include "HyperSpinDBParser.h"
#include "LibraryRoot.h"
#include "Logging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zephyrola {

namespace {

bool exists(const QString &path)
{
    // Any entry counts, file or folder; a dangling link does not.
    return QFileInfo::exists(path);
}

} // namespace

HyperSpinLibrary::HyperSpinLibrary() : HyperSpinLibrary(defaultLibraryRoot()) {}

HyperSpinLibrary::HyperSpinLibrary(const QUrl &root) : m_root(root) {}

HyperSpinLibrary::HyperSpinLibrary(const QString &rootPath) : m_root(QUrl::fromLocalFile(rootPath))
{
}

QString HyperSpinLibrary::rootPath() const
{
    return m_root.toLocalFile();
}

const QStringList &HyperSpinLibrary::imageExtensions()
{
    static const QStringList extensions = {"png", "jpg", "jpeg"};
    return extensions;
}

const QStringList &HyperSpinLibrary::videoExtensions()
{
    static const QStringList extensions = {"mp4", "m4v", "mov", "flv", "avi", "mkv"};
    return extensions;
}

QUrl HyperSpinLibrary::firstExisting(const QString &folder, const QString &baseName,
                                     const QStringList &extensions) const
{
    // Names from downloaded lists must never lead out of their folder or read as an option.
    if (!isSafeGameName(baseName))
        return {};
    const QString base = rootPath() + u'/' + folder + u'/' + baseName + u'.';
    for (const QString &extension : extensions) {
        const QString path = base + extension;
        if (exists(path))
            return QUrl::fromLocalFile(path);
    }
    return {};
}

QUrl HyperSpinLibrary::imageURL(const QString &system, const QString &name,
                                const QString &folder) const
{
    return firstExisting(QStringLiteral("Media/%1/Images/%2").arg(system, folder), name,
                         imageExtensions());
}

QUrl HyperSpinLibrary::wheelImageURL(const QString &system, const QString &name) const
{
    return imageURL(system, name, QStringLiteral("Wheel"));
}

QUrl HyperSpinLibrary::letterImageURL(const QString &system, const QString &letter) const
{
    return imageURL(system, letter, QStringLiteral("Letters"));
}

QUrl HyperSpinLibrary::pointerImageURL(const QString &system) const
{
    return firstExisting(QStringLiteral("Media/%1/Images/Other").arg(system),
                         QStringLiteral("Pointer"), imageExtensions());
}

QUrl HyperSpinLibrary::mainMenuVideoURL(const QString &name) const
{
    return firstExisting(QStringLiteral("Media/Main Menu/Video"), name, videoExtensions());
}

QUrl HyperSpinLibrary::videoURL(const QString &system, const QString &name) const
{
    return firstExisting(QStringLiteral("Media/%1/Video").arg(system), name, videoExtensions());
}

QUrl HyperSpinLibrary::backgroundURL(const QString &system, const QString &name) const
{
    const QString systemFolder = QStringLiteral("Media/%1/Images/Backgrounds").arg(system);
    const QString mainMenuFolder = QStringLiteral("Media/Main Menu/Images/Backgrounds");
    const std::pair<QString, QString> stages[] = {
        {systemFolder, name},
        {systemFolder, QStringLiteral("default")},
        {mainMenuFolder, system},
        {mainMenuFolder, QStringLiteral("default")},
    };
    for (const auto &[folder, baseName] : stages) {
        const QUrl url = firstExisting(folder, baseName, imageExtensions());
        if (!url.isEmpty())
            return url;
    }
    return {};
}

QList<Game> HyperSpinLibrary::loadGames(const QString &system) const
{
    QString error;
    QList<Game> games = HyperSpinDBParser::readFile(
        QStringLiteral("%1/Databases/%2/%2.xml").arg(rootPath(), system), &error);
    if (!error.isEmpty())
        qCWarning(lcLibrary).noquote() << error;
    games.removeIf([](const Game &game) { return !game.enabled; });
    return games;
}

QUrl HyperSpinLibrary::romsFolder(const QString &folderName)
{
    return QUrl::fromLocalFile(defaultLibraryRoot() + QStringLiteral("/Roms/") + folderName + u'/');
}

} // namespace zephyrola
