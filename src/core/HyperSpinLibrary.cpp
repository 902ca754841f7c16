/*
 * Maps a system and game name onto paths in a HyperSpin-style library under one root. Media
 * lookups build a folder path relative to the root, screen the base name, and ask the shared
 * folder-listing cache for the first file with one of the allowed extensions. backgroundURL()
 * chains four such lookups. Game lists are found the same way and parsed by HyperSpinDBParser.
 * loadGames() then filters the games and explains an empty result.
 */
#include "core/HyperSpinLibrary.h"

#include "base/LibraryRoot.h"
#include "base/Logging.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinDBParser.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zephyrola {

// Delegates with defaultLibraryRoot() as the root.
HyperSpinLibrary::HyperSpinLibrary(std::shared_ptr<FolderListingCache> listings)
    : HyperSpinLibrary(defaultLibraryRoot(), std::move(listings))
{
}

HyperSpinLibrary::HyperSpinLibrary(const QUrl &root, std::shared_ptr<FolderListingCache> listings)
    : m_root(root), m_listings(std::move(listings))
{
    // Every lookup dereferences m_listings, so a null cache is checked here, though only in debug
    // builds.
    Q_ASSERT(m_listings);
}

HyperSpinLibrary::HyperSpinLibrary(const QString &rootPath,
                                   std::shared_ptr<FolderListingCache> listings)
    : HyperSpinLibrary(QUrl::fromLocalFile(rootPath), std::move(listings))
{
}

QString HyperSpinLibrary::rootPath() const
{
    // For a root URL that is not a local file, this is an empty string.
    return m_root.toLocalFile();
}

const QStringList &HyperSpinLibrary::imageExtensions()
{
    // Built once on first call and returned by reference. The lowercase spellings still match
    // files in any case, because the lookups ignore case.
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
    // Media packs are made where names ignore case: any spelling of the name and extension.
    const QString found = m_listings->findFirstUnder(rootPath(), folder, baseName, extensions);
    // Callers test the result with isEmpty(), as backgroundURL() does, so "not found" is an empty
    // QUrl rather than a URL to a missing file.
    return found.isEmpty() ? QUrl() : QUrl::fromLocalFile(found);
}

QUrl HyperSpinLibrary::imageURL(const QString &system, const QString &name,
                                const QString &folder) const
{
    // For example, system "MAME" and folder "Wheel" give Media/MAME/Images/Wheel.
    return firstExisting(QStringLiteral("Media/%1/Images/%2").arg(system, folder), name,
                         imageExtensions());
}

QUrl HyperSpinLibrary::wheelImageURL(const QString &system, const QString &name) const
{
    return imageURL(system, name, QStringLiteral("Wheel"));
}

QList<QUrl> HyperSpinLibrary::wheelImageURLs(const QString &system, const QStringList &names) const
{
    QStringList safe;
    safe.reserve(names.size());
    // An unsafe name becomes an empty one rather than being dropped, so each name keeps its place
    // in the list handed to the lookup.
    for (const QString &name : names)
        safe.append(isSafeGameName(name) ? name : QString());
    const QStringList found = m_listings->findFirstEachUnder(
        rootPath(), QStringLiteral("Media/%1/Images/Wheel").arg(system), safe, imageExtensions());
    QList<QUrl> urls;
    urls.reserve(found.size());
    // A name with no match yields an empty QUrl in its place.
    for (const QString &path : found)
        urls.append(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    return urls;
}

QStringList HyperSpinLibrary::wheelImageFiles(const QString &system) const
{
    const QString relative = QStringLiteral("Media/%1/Images/Wheel").arg(system);
    // Called with no names, so its result is discarded; only the listing read it performs matters
    // here.
    m_listings->findFirstEachUnder(rootPath(), relative, {}, imageExtensions());
    const QString folder = m_listings->resolveFolder(rootPath(), relative);
    // No wheel folder in any letter case gives an empty list.
    if (folder.isEmpty())
        return {};
    QStringList files;
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    files.reserve(names.size());
    for (const QString &name : names) {
        // Taking the last dot means "a.b.png" is judged by "png". The dot > 0 check skips names
        // such as ".png", which have no base name.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0 && imageExtensions().contains(name.mid(dot + 1), Qt::CaseInsensitive))
            files.append(folder + u'/' + name);
    }
    return files;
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
    // Tried in order, and the first that exists wins. For system "MAME" and game "pacman": MAME's
    // Backgrounds/pacman, MAME's Backgrounds/default, Main Menu's Backgrounds/MAME, then Main
    // Menu's Backgrounds/default.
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

QString HyperSpinLibrary::gameListPath(const QString &system) const
{
    // The list may be spelled in any letter case; where there is none, the path it would have.
    if (isSafeGameName(system)) {
        const QString found = m_listings->findFirstUnder(
            rootPath(), QStringLiteral("Databases/") + system, system, {QStringLiteral("xml")});
        if (!found.isEmpty())
            return found;
    }
    // Built even for a name that failed the check. With root /r and system "MAME" it gives
    // /r/Databases/MAME/MAME.xml.
    return QStringLiteral("%1/Databases/%2/%2.xml").arg(rootPath(), system);
}

QList<Game> HyperSpinLibrary::loadGames(const QString &system, QString *problem) const
{
    const QString path = gameListPath(system);
    // Cleared up front so that a call that finds games leaves no stale reason behind.
    if (problem)
        problem->clear();
    QString error;
    bool complete = false;
    QList<Game> games = HyperSpinDBParser::readFile(path, &error, &complete);
    // Logged whether or not any game came out, since a malformed list can still yield its earlier
    // games.
    if (!error.isEmpty())
        qCWarning(lcLibrary).noquote() << error;
    // Filtered before the emptiness test, so a list whose games are all disabled counts as having
    // no games.
    games.removeIf([](const Game &game) { return !game.enabled; });
    if (!games.isEmpty() || !problem)
        return games;
    // A parser error takes precedence, then a missing file. Only then does the complete flag
    // decide between an empty list and an unreadable one.
    if (!error.isEmpty()) {
        *problem = error;
    } else if (!QFileInfo::exists(path)) {
        *problem = QStringLiteral("No game list at %1").arg(path);
    } else {
        // An empty or well-formed list has no games; anything else is not a game list at all.
        *problem = complete
                       ? QStringLiteral("The game list at %1 has no games.").arg(path)
                       : QStringLiteral("The game list at %1 couldn\u2019t be read.").arg(path);
    }
    return games;
}

QList<Game> HyperSpinLibrary::readGameList(const QString &system, QString *error) const
{
    // Unlike loadGames(), this keeps disabled games, logs nothing and does not ask for the
    // complete flag.
    return HyperSpinDBParser::readFile(gameListPath(system), error);
}

QUrl HyperSpinLibrary::romsFolder(const QString &folderName)
{
    // Uses the default root, not any instance's root, because the method is static. For "mame"
    // this gives <default root>/Roms/mame/.
    return QUrl::fromLocalFile(defaultLibraryRoot() + QStringLiteral("/Roms/") + folderName + u'/');
}

} // namespace zephyrola
