#pragma once

#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace zephyrola {

class FolderListingCache;

// Turns FLV previews into MP4 files of the same name beside them with ffmpeg, and deletes an FLV
// only once a complete MP4 stands in its place.
//
// Two ways in: convertAll(), a batch run over the library's Media folder with published progress,
// and convertIfNeeded(), one file on demand on the serial pool "com.zephyrola.videoconvert". Both
// go through convert(), which shares one process-wide in-flight set: a file that one of them is
// converting is waited for by the other, which then finds the finished MP4.
//
// Only a regular file is converted, and ffmpeg is told to read it as FLV from a plain file only,
// so a playlist named .flv can never make it read other files.
// ffmpeg writes to a hidden temporary file beside the target; only a finished, structurally
// complete MP4 is renamed into place, so an interrupted run never costs the FLV. ffmpeg runs with
// stdin closed, in its own session, at a lower CPU priority, under a time limit, and is killed
// when the front end ends. stop() (done for the program's instance when the application quits)
// kills a running ffmpeg and removes its temporary output.
class VideoConversionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(int done READ done NOTIFY doneChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // Receives the MP4's file URL; called on the manager's thread (the GUI thread).
    using Completion = std::function<void(const QUrl &mp4)>;

    static constexpr std::chrono::milliseconds defaultRunTimeLimit = std::chrono::minutes(30);

    // Reads the library under ~/Zephyrola and looks for ffmpeg in the usual places; finds MP4s
    // beside their FLVs through `listings`.
    explicit VideoConversionManager(std::shared_ptr<FolderListingCache> listings,
                                    QObject *parent = nullptr);
    // Stops any work of this instance first (see stop()).
    ~VideoConversionManager() override;

    // The serial pool "com.zephyrola.videoconvert" that runs on-demand conversions one at a time.
    static QThreadPool *queue();

    bool isRunning() const { return m_isRunning; }
    int total() const { return m_total; }
    int done() const { return m_done; }
    QString status() const { return m_status; }

    // Starts a batch run over every FLV under Media and returns at once; ignored while one runs.
    // Without ffmpeg only the status changes.
    Q_INVOKABLE void convertAll();

    // Converts one FLV file in the background. On success the completion (when given) is called
    // and converted() emitted, both on this object's thread; on failure nothing is called. A URL
    // that is not a local file ending in ".flv" (any letter case) is ignored.
    void convertIfNeeded(const QUrl &flv, Completion completion);
    Q_INVOKABLE void convertIfNeeded(const QUrl &flv) { convertIfNeeded(flv, Completion()); }

    // The conversion of one file, synchronous on the calling thread. True when a complete MP4 now
    // stands beside the FLV and the FLV was removed. An MP4 already there (any letter case) is
    // never rewritten: complete, it replaces the FLV; otherwise both stay and the result is false.
    bool convert(const QString &flvPath);
    // The same; on failure `failure` (when given) tells why, in a few words for the user.
    bool convert(const QString &flvPath, QString *failure);

    // The first executable file among ffmpegCandidates(), or empty. Searched again at every call.
    QString findFFmpeg() const;
    // Every file under <library>/Media whose extension in lower case is "flv", at any depth,
    // hidden ones included; empty when the folder cannot be walked.
    QStringList findFLVFiles() const;
    // Runs the program with the arguments (stdin, stdout and stderr on the null device, own
    // session, lower priority) and waits for it within the time limit. True when it exits
    // normally with status 0; a program that cannot start, crashes, overruns or is stopped gives
    // false and is killed.
    bool run(const QString &executable, const QStringList &arguments);
    // The same; on failure `failure` (when given) tells why: the program's last line on its error
    // output, its exit status, its time limit, or that it could not start.
    bool run(const QString &executable, const QStringList &arguments, QString *failure);

    // Removes the converter's hidden outputs below `folder` that a killed run left behind (their
    // process is gone); returns how many. The batch run does this first, also without ffmpeg.
    static int removeStaleOutputs(const QString &folder);

    // The file's attributes can be read and it holds more than 1024 bytes.
    static bool isValidOutput(const QString &path);
    // A regular file of more than 1024 bytes whose top-level MP4 boxes follow each other exactly
    // to the end of the file and include the movie header ("moov"): what a finished ffmpeg run
    // leaves, and what a truncated or interrupted one does not.
    static bool isCompleteMP4(const QString &path);
    // The FLV path with its last extension replaced by "mp4" (x.FLV gives x.mp4).
    static QString mp4Path(const QString &flvPath);
    // The entry beside the FLV named like mp4Path() in any letter case; empty when there is none.
    QString existingMP4(const QString &flvPath) const;

    // The library folder whose Media folder the batch run walks.
    QString libraryRoot() const;
    void setLibraryRoot(const QString &root);
    // The ffmpeg paths tried, in order.
    QStringList ffmpegCandidates() const;
    void setFFmpegCandidates(const QStringList &paths);
    // <application resources>/Emulators/ffmpeg (when installed), ~/Zephyrola/Emulators/ffmpeg,
    // then the usual system places.
    static QStringList defaultFFmpegCandidates();
    // How long one ffmpeg run may take before it is killed.
    std::chrono::milliseconds runTimeLimit() const;
    void setRunTimeLimit(std::chrono::milliseconds limit);

    // Stops this instance for good: a running ffmpeg is killed and its temporary output removed,
    // the batch run goes no further, queued requests are dropped, and new ones are ignored.
    // Returns once this instance's work has ended (waiting at most about half a minute).
    Q_INVOKABLE void stop();
    bool isStopped() const { return m_stopping.load(); }

signals:
    void isRunningChanged();
    void totalChanged();
    void doneChanged();
    void statusChanged();
    // An on-demand conversion produced or found the MP4.
    void converted(const QUrl &flv, const QUrl &mp4);

private:
    bool convertClaimed(const QString &flv, QString *failure);
    // Renames the finished temporary file to the MP4's path unless something stands there.
    static bool moveIntoPlace(const QString &temp, const QString &mp4);
    bool produce(const QString &ffmpeg, const QString &flv, const QString &temp, QString *failure);
    void setIsRunning(bool value);
    void setTotal(int value);
    void setDone(int value);
    void setStatus(const QString &value);
    void jobStarted();
    void jobEnded();

    bool m_isRunning = false;
    int m_total = 0;
    int m_done = 0;
    QString m_status;

    std::shared_ptr<FolderListingCache> m_listings;
    mutable QMutex m_configMutex;
    QString m_libraryRoot;
    QStringList m_ffmpegCandidates;
    std::chrono::milliseconds m_runTimeLimit = defaultRunTimeLimit;

    std::atomic<bool> m_stopping{false};
    QMutex m_jobsMutex;
    QWaitCondition m_jobsDone;
    int m_jobs = 0;
    // Lets a request queued on the shared pool outlive this object safely.
    struct Lifetime
    {
        QReadWriteLock lock;
        VideoConversionManager *manager = nullptr;
    };
    std::shared_ptr<Lifetime> m_lifetime;
    QThreadPool m_batchPool;
};

} // namespace zephyrola
