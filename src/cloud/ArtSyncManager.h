#pragma once

#include "cloud/DriveItem.h"
#include "cloud/SyncError.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

class QNetworkAccessManager;

namespace zephyrola {

class AppSettings;
class CloudClock;
class DriveRequests;
class GoogleDriveAuthManager;

// Mirrors one shared Google Drive folder tree into the library folder, download only: every
// ordinary file goes to the same relative path below the library root, a file whose local copy
// already has Drive's size is skipped, and nothing local is removed but the one file a download
// replaces. Drive names are outside input: a name that is empty, "." or "..", or holds "/" or NUL
// ends the run, and so does a path whose file is a symbolic link; links to folders that the user
// made inside the library are followed. Main thread only.
class ArtSyncManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    // 0 when a run starts, 1 when a run over a non-empty tree succeeds.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // Folders at depths 0 to 15 below the shared folder are walked; deeper ones are left out.
    static constexpr int maximumDepth = 15;

    ArtSyncManager(GoogleDriveAuthManager *auth, AppSettings *settings,
                   QNetworkAccessManager *network, CloudClock *clock, const QString &libraryRoot,
                   QObject *parent = nullptr);
    ~ArtSyncManager() override;

    bool isRunning() const { return m_isRunning; }
    double progress() const { return m_progress; }
    QString status() const { return m_status; }
    QString libraryRoot() const { return m_libraryRoot; }
    DriveRequests *requests() const { return m_requests; }

    // The shared folder used while the preference is empty (the build's, unless told).
    void setDefaultLink(const QString &link) { m_defaultLink = link; }
    static QString builtInDefaultLink();

    // The folder id in a pasted link: after "/folders/", in an "id" query item, or the bare id.
    static std::optional<QString> folderID(const QString &link);
    // A Drive name that may become one path component.
    static bool isSafeName(const QString &name);
    // The file below the library root for a relative path, or unsafePath when it would leave the
    // root, be the root itself, be a symbolic link, or pass through a link that is not to a
    // folder.
    std::variant<QString, SyncError> localPath(const QString &relativePath) const;
    // A regular file (not a link) of exactly this size is there.
    static bool fileExists(const QString &path, qint64 size);

    // One folder of the walk, with the page being worked through.
    struct Folder
    {
        QString id;
        QString relativePath;
        int depth = 0;
        bool listed = false;
        QList<DriveItem> items;
        qsizetype next = 0;
        std::optional<QString> nextPageToken;
        QSet<QString> seenTokens;
    };

public slots:
    // Runs one sync; every outcome ends in status. Ignored while one runs.
    void sync();

signals:
    void isRunningChanged();
    void progressChanged();
    void statusChanged();

private:
    void setStatus(const QString &text);
    void setRunning(bool running);
    void setProgress(double progress);
    void continueWalk();
    void listPage();
    void finish(const std::optional<SyncError> &error);

    GoogleDriveAuthManager *m_auth;
    AppSettings *m_settings;
    DriveRequests *m_requests;
    QString m_libraryRoot;
    QString m_defaultLink;
    bool m_isRunning = false;
    double m_progress = 0;
    QString m_status;
    // The run a late answer belongs to.
    quint64 m_run = 0;
    std::vector<Folder> m_folders;
    // Local folders of this run already cleared of abandoned downloads.
    QSet<QString> m_sweptFolders;
    int m_seen = 0;
    int m_downloaded = 0;
    int m_current = 0;
};

} // namespace zephyrola
