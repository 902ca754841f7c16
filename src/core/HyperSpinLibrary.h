#pragma once

#include "core/Game.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace zephyrola {

class FolderListingCache;

// Finds media files and game lists in a library laid out the HyperSpin way (Media/<System>/...,
// Databases/<System>/<System>.xml) by trying a fixed list of candidate paths and returning the
// first that exists. Holds nothing but its root and the folder listings it looks names up in;
// every call looks at the file system again. Every lookup returns an empty QUrl when no candidate
// exists.
class HyperSpinLibrary
{
public:
    // The library under the user's home folder, ~/Zephyrola.
    explicit HyperSpinLibrary(std::shared_ptr<FolderListingCache> listings);
    HyperSpinLibrary(const QUrl &root, std::shared_ptr<FolderListingCache> listings);
    HyperSpinLibrary(const QString &rootPath, std::shared_ptr<FolderListingCache> listings);

    QUrl root() const { return m_root; }
    QString rootPath() const;
    FolderListingCache &listings() const { return *m_listings; }

    static const QStringList &imageExtensions(); // png, jpg, jpeg
    static const QStringList &videoExtensions(); // mp4, m4v, mov, flv, avi, mkv

    // Media/<system>/Images/<folder>/<name>.<image extension>
    QUrl imageURL(const QString &system, const QString &name, const QString &folder) const;
    // Media/<system>/Images/Wheel/<name>.<image extension>
    QUrl wheelImageURL(const QString &system, const QString &name) const;
    // wheelImageURL() for each of names in order, the folder looked at once.
    QList<QUrl> wheelImageURLs(const QString &system, const QStringList &names) const;
    // Every regular file of the system's wheel folder (found in any letter case) with an image
    // extension in any case, named as wheelImageURLs() names it; unordered. Reads the folder's
    // listing for the lookups on the way.
    QStringList wheelImageFiles(const QString &system) const;
    // Media/<system>/Images/Letters/<letter>.<image extension>
    QUrl letterImageURL(const QString &system, const QString &letter) const;
    // Media/<system>/Images/Other/Pointer.<image extension>
    QUrl pointerImageURL(const QString &system) const;
    // Media/Main Menu/Video/<name>.<video extension>
    QUrl mainMenuVideoURL(const QString &name) const;
    // Media/<system>/Video/<name>.<video extension>
    QUrl videoURL(const QString &system, const QString &name) const;
    // The game's own background, the system's default, the main menu's background named after the
    // system, then the main menu's default.
    QUrl backgroundURL(const QString &system, const QString &name) const;

    // The enabled games of Databases/<system>/<system>.xml in file order; empty when the file
    // cannot be read, is no regular file or is too large (with a warning saying which). A
    // malformed list gives the games completed before the fault. When no game comes out, problem
    // (when given) receives one line for the user saying why, with the list's path; else it is
    // cleared.
    QList<Game> loadGames(const QString &system, QString *problem = nullptr) const;
    // Every game of the system's list, disabled ones too, in file order (the theme editor titles
    // its packages with them); read as loadGames() reads it. *error (when given) says why a list
    // that is there could not be read whole, as HyperSpinDBParser::readFile() says it.
    QList<Game> readGameList(const QString &system, QString *error = nullptr) const;
    // Databases/<system>/<system>.xml
    QString gameListPath(const QString &system) const;

    // ~/Zephyrola/Roms/<folderName>/ as a folder URL (with a trailing slash); creates and tests
    // nothing.
    static QUrl romsFolder(const QString &folderName);

private:
    QUrl firstExisting(const QString &folder, const QString &baseName,
                       const QStringList &extensions) const;

    QUrl m_root;
    std::shared_ptr<FolderListingCache> m_listings;
};

} // namespace zephyrola
