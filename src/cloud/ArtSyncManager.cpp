/*
 * Mirrors a shared Google Drive folder into the library root, downloading each file that is
 * missing locally or has a different size. sync checks sign-in and the folder link, then
 * continueWalk walks a stack of Folder entries depth first. It calls listPage for each page still
 * to be listed and DriveRequests::download for each file, and every asynchronous reply re-enters
 * continueWalk. A run counter is stamped into every callback and bumped by finish, so replies that
 * belong to an ended run are dropped. Status, running state and progress are properties that
 * signal only when they change.
 */
#include "cloud/ArtSyncManager.h"

#include "base/Logging.h"
#include "cloud/CloudClock.h"
#include "cloud/DriveRequests.h"
#include "cloud/FileList.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "core/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>

namespace zephyrola {

namespace {

// Characters allowed in a Drive id: letters, digits, underscore and hyphen.
bool isIdCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

bool isId(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isIdCharacter);
}

ArtSyncManager::Folder folderAt(const QString &id, const QString &relativePath, int depth)
{
    ArtSyncManager::Folder folder;
    folder.id = id;
    folder.relativePath = relativePath;
    folder.depth = depth;
    return folder;
}

// An empty folder path means the shared folder's top level, so its children have bare names.
QString joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

} // namespace

ArtSyncManager::ArtSyncManager(GoogleDriveAuthManager *auth, AppSettings *settings,
                               QNetworkAccessManager *network, CloudClock *clock,
                               const QString &libraryRoot, QObject *parent)
    : QObject(parent), m_auth(auth), m_settings(settings),
      m_requests(new DriveRequests(auth, network, clock, this)), m_libraryRoot(libraryRoot),
      m_defaultLink(builtInDefaultLink())
{
    m_requests->setStatusSink([this](const QString &text) { setStatus(text); });
}

ArtSyncManager::~ArtSyncManager() = default;

// The compile-time default, used when the settings hold no link of their own.
QString ArtSyncManager::builtInDefaultLink()
{
    return QStringLiteral(ZEPHYROLA_DRIVE_DEFAULT_LINK);
}

// Accepts three forms, in this order: a link containing "/folders/<id>", a link with an id query
// value, or a bare id. Surrounding spaces are ignored, and empty text gives nothing.
std::optional<QString> ArtSyncManager::folderID(const QString &link)
{
    const QString text = link.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype folders = text.indexOf(QStringLiteral("/folders/"));
    if (folders >= 0) {
        QString id;
        // "/folders/" is 9 characters long, so the id starts right after it and ends at the first
        // non-id character. For example, ".../folders/ab_1?usp=x" gives "ab_1".
        for (qsizetype i = folders + 9; i < text.size() && isIdCharacter(text.at(i)); ++i)
            id += text.at(i);
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    const QUrl url(text);
    if (url.isValid() && url.hasQuery()) {
        if (const auto id = GoogleDriveAuthManager::queryValue(QStringLiteral("id"), url))
            return isId(*id) ? std::optional<QString>(*id) : std::nullopt;
    }
    // Any other text must itself consist only of id characters.
    return isId(text) ? std::optional<QString>(text) : std::nullopt;
}

// A Drive name becomes one path component. Separators, "." and ".." would let it climb or split,
// and NUL would cut it short.
bool ArtSyncManager::isSafeName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

// Maps a Drive-relative path to a file under the library root, or refuses it. An empty path cleans
// to the root itself and fails the prefix test; "../x" cleans to a path outside the root and fails
// it too.
std::variant<QString, SyncError> ArtSyncManager::localPath(const QString &relativePath) const
{
    const SyncError refused{SyncError::Kind::unsafePath, relativePath};
    const QString root = QDir::cleanPath(QDir(m_libraryRoot).absolutePath());
    const QString candidate = QDir::cleanPath(root + u'/' + relativePath);
    // The prefix ends in "/", so a sibling folder such as "<root>2/x" does not pass as inside the
    // root.
    if (relativePath.contains(QChar(0)) || !candidate.startsWith(root + u'/'))
        return refused;
    // Drive cannot make links and the sync makes none, so a link on the way is the user's own (a
    // media folder moved to a larger disk, say): a link to a folder is followed. The file itself
    // may not be a link, nor may a link on the way lead anywhere but to a folder.
    const QStringList components = candidate.mid(root.size() + 1).split(u'/');
    QString partial = root;
    // Every component below the root is checked, so a link planted at any level is caught, not
    // only at the file.
    for (qsizetype i = 0; i < components.size(); ++i) {
        partial += u'/' + components.at(i);
        const QFileInfo info(partial);
        // A link is allowed only where it leads to a folder and is not the last component.
        if (info.isSymLink() && (i + 1 == components.size() || !info.isDir()))
            return refused;
    }
    return candidate;
}

// A local file counts as already current only when it is a regular, non-link file of exactly the
// size Drive reports.
bool ArtSyncManager::fileExists(const QString &path, qint64 size)
{
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() && info.isFile() && info.size() == size;
}

// This and the two setters below emit only on a real change, so repeated identical updates cost
// QML nothing.
void ArtSyncManager::setStatus(const QString &text)
{
    if (m_status == text)
        return;
    m_status = text;
    emit statusChanged();
}

void ArtSyncManager::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void ArtSyncManager::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void ArtSyncManager::sync()
{
    // A second sync while one runs is ignored rather than queued.
    if (m_isRunning)
        return;
    setRunning(true);
    setProgress(0);
    setStatus(QStringLiteral("Preparing…"));
    const auto stop = [this](const QString &text) {
        qCWarning(lcSync).noquote() << "sync not started:" << text;
        setStatus(text);
        setRunning(false);
    };
    if (!m_auth->isConfigured())
        return stop(QStringLiteral(
            "Cloud sync isn't set up yet (no Google OAuth client ID in this build)."));
    if (!m_auth->isSignedIn())
        return stop(QStringLiteral("Sign in with Google before syncing."));
    const QString stored = m_settings->driveFolderLink();
    // An empty stored link falls back to the built-in default.
    const std::optional<QString> id = folderID(stored.isEmpty() ? m_defaultLink : stored);
    if (!id)
        return stop(QStringLiteral("Paste your shared Google Drive folder link above, then Sync."));

    setStatus(QStringLiteral("Starting cloud sync…"));
    // A new run number makes any reply still in flight from an earlier run a no-op.
    ++m_run;
    m_seen = m_downloaded = m_current = 0;
    m_folders.clear();
    m_sweptFolders.clear();
    m_folders.push_back(folderAt(*id, QString(), 0));
    continueWalk();
}

// Each pass takes one step on the top folder of the stack. The loop returns whenever it hands off
// to an asynchronous request, and that request's callback calls back in here to carry on.
void ArtSyncManager::continueWalk()
{
    while (!m_folders.empty()) {
        Folder &folder = m_folders.back();
        // A folder that is not yet listed, or whose next page is due, is fetched before anything
        // else is done with it.
        if (!folder.listed) {
            listPage();
            return;
        }
        // When a page is used up, a remaining page token sends the folder back to listPage;
        // otherwise the folder is done and popped.
        if (folder.next >= folder.items.size()) {
            if (folder.nextPageToken)
                folder.listed = false;
            else
                m_folders.pop_back();
            continue;
        }
        const DriveItem item = folder.items.at(folder.next++);
        const bool isFolder = item.mimeType == DriveItem::folderType;
        // Drive's own document types have no file contents to download and are skipped.
        if (!isFolder && item.mimeType.startsWith(DriveItem::nativePrefix))
            continue;
        const QString relativePath = joined(folder.relativePath, item.name);
        // One unsafe name stops the whole sync rather than being skipped silently.
        if (!isSafeName(item.name))
            return finish(SyncError{SyncError::Kind::unsafePath, relativePath});
        if (isFolder) {
            // Depth first: the new folder is walked before the rest of this page.
            if (folder.depth < maximumDepth)
                m_folders.push_back(folderAt(item.id, relativePath, folder.depth + 1));
            continue;
        }
        // Counts files only, so a tree holding nothing but folders and native documents ends with
        // the "empty" message.
        ++m_seen;
        const auto local = localPath(relativePath);
        if (const auto *error = std::get_if<SyncError>(&local))
            return finish(*error);
        const QString &path = std::get<QString>(local);
        // Temporary files of a run that died are removed from each folder the run writes to.
        const QString localFolder = QFileInfo(path).absolutePath();
        // Each local folder is swept once per run, before its first file is checked.
        if (!m_sweptFolders.contains(localFolder)) {
            m_sweptFolders.insert(localFolder);
            DriveRequests::removeAbandonedDownloads(localFolder);
        }
        const std::optional<qint64> size = item.byteCount();
        // When Drive reports no size, the file is always downloaded again.
        if (size && fileExists(path, *size)) {
            ++m_current;
            setStatus(QStringLiteral("Checked %1: %2").arg(m_seen).arg(relativePath));
            continue;
        }
        if (item.canDownload == false)
            return finish(SyncError{SyncError::Kind::drive,
                                    QStringLiteral("The owner disabled downloads for ‘") +
                                        relativePath + QStringLiteral("’.")});
        setStatus(QStringLiteral("Downloading %1: %2").arg(m_seen).arg(relativePath));
        const quint64 run = m_run;
        m_requests->download(item.id, item.resourceKey, path, size, relativePath,
                             [this, run](const std::optional<SyncError> &error) {
                                 // Drops replies that belong to a run which has since finished or
                                 // been restarted.
                                 if (run != m_run)
                                     return;
                                 if (error)
                                     return finish(*error);
                                 ++m_downloaded;
                                 continueWalk();
                             });
        // The walk resumes from the download callback, not from this loop.
        return;
    }
    // The stack emptied with no error, so every page of every folder was handled.
    finish(std::nullopt);
}

void ArtSyncManager::listPage()
{
    const Folder &folder = m_folders.back();
    const quint64 run = m_run;
    m_requests->listChildren(
        folder.id, folder.nextPageToken, [this, run](const DriveRequests::ListResult &result) {
            // A stale run, or a stack already cleared by finish, means this page is no longer
            // wanted.
            if (run != m_run || m_folders.empty())
                return;
            if (const auto *error = std::get_if<SyncError>(&result))
                return finish(*error);
            const FileList &list = std::get<FileList>(result);
            // Taken afresh from the stack inside the callback rather than through the reference
            // held when the request was sent.
            Folder &folder = m_folders.back();
            if (list.nextPageToken) {
                // A token that comes back again would walk the same pages for ever.
                if (folder.seenTokens.contains(*list.nextPageToken))
                    return finish(SyncError{
                        SyncError::Kind::drive,
                        QStringLiteral("The listing of ‘%1’ repeated itself; the sync stopped.")
                            .arg(folder.relativePath.isEmpty() ? QStringLiteral("the shared folder")
                                                               : folder.relativePath)});
                folder.seenTokens.insert(*list.nextPageToken);
            }
            // Replaces the previous page's items and restarts the index at the new page's first
            // item.
            folder.items = list.files;
            folder.next = 0;
            folder.nextPageToken = list.nextPageToken;
            folder.listed = true;
            continueWalk();
        });
}

void ArtSyncManager::finish(const std::optional<SyncError> &error)
{
    // Bumping the run number here turns any callback still pending into a no-op.
    ++m_run;
    m_folders.clear();
    if (error) {
        qCWarning(lcSync).noquote()
            << "sync stopped after" << m_downloaded << "downloads:" << error->statusText();
        setStatus(error->statusText());
    } else if (m_seen < 1) {
        const QString empty =
            QStringLiteral("Folder is empty (or not shared as ‘Anyone with the link’).");
        qCWarning(lcSync).noquote() << "sync found no files:" << empty;
        setStatus(empty);
    } else {
        setProgress(1.0);
        setStatus(QStringLiteral("Done — %1 downloaded, %2 already current.")
                      .arg(m_downloaded)
                      .arg(m_current));
    }
    setRunning(false);
}

} // namespace zephyrola
