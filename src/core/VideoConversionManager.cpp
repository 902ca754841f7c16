/*
 * Converts FLV preview videos under the library's Media folder into MP4s that replace them, either
 * as a batch on a private one-thread pool or one file on demand on a shared one-thread pool. Both
 * routes go through convert, which claims the file in the process-wide InFlight set. It then calls
 * convertClaimed, which tries a stream copy with ffmpeg and then a full transcode into a hidden
 * temporary file, checks the file's box structure, and renames it into place without replacing
 * anything before deleting the FLV. jobStarted and jobEnded count every background job so that
 * stop can wait for them. Progress reaches the GUI only through queued calls to the property
 * setters, and the root, candidates and time limit are guarded by their own mutex.
 */
#include "core/VideoConversionManager.h"

#include "base/ChildProcess.h"
#include "base/LibraryRoot.h"
#include "base/Logging.h"
#include "base/RegularFile.h"
#include "base/TextDecoding.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QReadLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

const QString flvExtension = QStringLiteral("flv");
constexpr int lowerPriority = 10;
// ffmpeg must start within 10 s, the stop flag and waiting claims are checked every 100 ms, and
// stop waits at most 30 s for running jobs.
constexpr int startTimeoutMs = 10000;
constexpr int pollMs = 100;
constexpr int stopTimeoutMs = 30000;

// The files being converted right now, by the batch run or on demand; one set for both so the same
// file is never converted twice at once.
class InFlight
{
public:
    // One set for the whole process, shared by every manager and both pools.
    static InFlight &instance()
    {
        static InFlight set;
        return set;
    }

    // Waits while someone else converts the file; false when told to stop meanwhile.
    bool claim(const QString &path, const std::atomic<bool> &stopping)
    {
        // Each wait is bounded to pollMs, so a stop set while waiting is seen within 100 ms even
        // when no release wakes it.
        QMutexLocker lock(&m_mutex);
        while (m_paths.contains(path)) {
            if (stopping.load())
                return false;
            m_released.wait(&m_mutex, QDeadlineTimer(pollMs));
        }
        m_paths.insert(path);
        return true;
    }

    void release(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        // Wakes every waiter, since each may wait for a different path and re-checks its own.
        m_paths.remove(path);
        m_released.wakeAll();
    }

private:
    QMutex m_mutex;
    QWaitCondition m_released;
    QSet<QString> m_paths;
};

bool hasFLVExtension(const QString &path)
{
    // Case-insensitive: "clip.FLV" and "clip.flv" both match.
    return QFileInfo(path).suffix().toLower() == flvExtension;
}

// The converter's own hidden output beside an MP4: ".<name>.mp4.part-<pid>-XXXXXX.mp4", or
// ".<name>.mp4.XXXXXX.mp4" from older runs (no process id).
const QRegularExpression &temporaryName()
{
    // Group 1 is the process id: ".intro.mp4.part-4242-a1B2c3.mp4" gives "4242", while
    // ".intro.mp4.a1B2c3.mp4" gives an empty capture.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\..+\.mp4\.(?:part-(\d+)-)?[A-Za-z0-9]{6}\.mp4$)"));
    return pattern;
}

} // namespace

VideoConversionManager::VideoConversionManager(std::shared_ptr<FolderListingCache> listings,
                                               QObject *parent)
    : QObject(parent), m_listings(std::move(listings)), m_lifetime(std::make_shared<Lifetime>())
{
    // The listing cache is required; existingMP4 dereferences it.
    Q_ASSERT(m_listings);
    // Lifetime carries the back pointer that on-demand jobs on the shared pool read under its
    // lock, so a job never uses the manager after it is gone.
    m_lifetime->manager = this;
    m_batchPool.setObjectName(QStringLiteral("com.zephyrola.videoconvert.batch"));
    // A single low-priority thread runs batch conversions one after another.
    m_batchPool.setMaxThreadCount(1);
    m_batchPool.setThreadPriority(QThread::LowPriority);
}

VideoConversionManager::~VideoConversionManager()
{
    // stop waits up to 30 s for counted jobs; an on-demand job still inside after that is held off
    // by the lifetime lock taken next.
    stop();
    // Requests still queued on the shared pool find no manager; one still inside waits here.
    QWriteLocker lock(&m_lifetime->lock);
    m_lifetime->manager = nullptr;
}

QThreadPool *VideoConversionManager::queue()
{
    // Created once and never deleted, so queued on-demand jobs of any manager can still run and
    // find a null manager after it is destroyed.
    static QThreadPool *pool = [] {
        auto *serial = new QThreadPool;
        serial->setObjectName(QStringLiteral("com.zephyrola.videoconvert"));
        serial->setMaxThreadCount(1);
        serial->setThreadPriority(QThread::LowPriority);
        return serial;
    }();
    return pool;
}

void VideoConversionManager::convertAll()
{
    // A second call while a batch runs, or any call after stop, does nothing.
    if (m_isRunning || m_stopping.load())
        return;
    if (findFFmpeg().isEmpty()) {
        setStatus(QStringLiteral("ffmpeg not found \u2014 run: sudo apt install ffmpeg"));
        // Outputs of an earlier run that was killed still go.
        jobStarted();
        // The job is counted before it is queued, so stop cannot miss one that has not begun.
        m_batchPool.start([this] {
            removeStaleOutputs(libraryRoot() + "/Media");
            jobEnded();
        });
        return;
    }
    setIsRunning(true);
    setDone(0);
    setTotal(0);
    setStatus(QStringLiteral("Scanning\u2026"));

    jobStarted();
    m_batchPool.start([this] {
        removeStaleOutputs(libraryRoot() + "/Media");
        const QStringList files = findFLVFiles();
        const int count = int(files.size());
        // Counts and statuses go to the manager's thread through queued calls; the setters emit
        // property signals and are not called from this worker.
        QMetaObject::invokeMethod(
            this, [this, count] { setTotal(count); }, Qt::QueuedConnection);
        int converted = 0;
        int failed = 0;
        QString firstFailure;
        // i counts from 1, so the status reads "Converting 1 of 5" for the first file; the loop
        // ends early once stop is asked.
        for (int i = 1; i <= count && !m_stopping.load(); ++i) {
            QString failure;
            if (convert(files.at(i - 1), &failure)) {
                ++converted;
            } else {
                // Only the first failure's file name and reason are kept for the closing status.
                if (++failed == 1)
                    firstFailure = QFileInfo(files.at(i - 1)).fileName() + ": " + failure;
            }
            QMetaObject::invokeMethod(
                this,
                [this, i, count] {
                    setDone(i);
                    setStatus(QStringLiteral("Converting %1 of %2\u2026").arg(i).arg(count));
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            this,
            [this, count, converted, failed, firstFailure] {
                setIsRunning(false);
                // 5 found, 0 converted and 5 failed gives "Done — 0 converted. 5 failed; first
                // clip.flv: not a regular file."
                QString status = count == 0
                                     ? QStringLiteral("No FLV videos found.")
                                     : QStringLiteral("Done \u2014 %1 converted.").arg(converted);
                // A run that converted nothing says why.
                if (count > 0 && converted == 0 && failed > 0)
                    status += QStringLiteral(" %1 failed; first %2.").arg(failed).arg(firstFailure);
                setStatus(status);
            },
            Qt::QueuedConnection);
        // jobEnded comes last, after every update has been posted.
        jobEnded();
    });
}

void VideoConversionManager::convertIfNeeded(const QUrl &flv, Completion completion)
{
    // Non-local URLs, a stopping manager and non-FLV paths return without calling completion.
    if (!flv.isLocalFile() || m_stopping.load())
        return;
    const QString path = flv.toLocalFile();
    if (!hasFLVExtension(path))
        return;
    jobStarted();
    // The job holds the shared lifetime rather than this, so it may run after the manager is
    // destroyed, and then it returns without touching it.
    queue()->start([lifetime = m_lifetime, path, completion = std::move(completion)] {
        // The read lock keeps the destructor from clearing manager until this job is done with it.
        QReadLocker lock(&lifetime->lock);
        VideoConversionManager *self = lifetime->manager;
        // A job that finds no manager skips jobEnded as well, because the counter went with the
        // manager.
        if (!self)
            return;
        if (!self->m_stopping.load() && self->convert(path)) {
            const QUrl flvUrl = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
            // The MP4 found by listing, in whatever letter case, is reported; without one, the
            // computed ".mp4" path is used.
            const QString mp4 = self->existingMP4(path);
            const QUrl mp4Url = QUrl::fromLocalFile(mp4.isEmpty() ? mp4Path(path) : mp4);
            QMetaObject::invokeMethod(
                self,
                [self, flvUrl, mp4Url, completion] {
                    // completion and the converted signal both arrive on the manager's thread, and
                    // only after a successful conversion.
                    if (completion)
                        completion(mp4Url);
                    emit self->converted(flvUrl, mp4Url);
                },
                Qt::QueuedConnection);
        }
        self->jobEnded();
    });
}

bool VideoConversionManager::convert(const QString &flvPath)
{
    return convert(flvPath, nullptr);
}

bool VideoConversionManager::convert(const QString &flvPath, QString *failure)
{
    QString why;
    bool converted = false;
    if (!hasFLVExtension(flvPath)) {
        why = QStringLiteral("not an .flv file");
    } else {
        // The path is made absolute and clean first, so two spellings of one file claim the same
        // InFlight entry.
        const QString flv = QDir::cleanPath(QFileInfo(flvPath).absoluteFilePath());
        if (InFlight::instance().claim(flv, m_stopping)) {
            converted = convertClaimed(flv, &why);
            // Released whatever the outcome, so a caller waiting on the same file can go on.
            InFlight::instance().release(flv);
        } else {
            why = QStringLiteral("stopped");
        }
    }
    // Said once per file that gives no MP4; a stop asked for is no failure.
    if (!converted && !m_stopping.load())
        qCWarning(lcPreviews).noquote() << "preview not converted:" << flvPath << "-" << why;
    if (failure)
        *failure = converted ? QString() : why;
    return converted;
}

bool VideoConversionManager::convertClaimed(const QString &flv, QString *failure)
{
    // An MP4 that is already there, in any letter case, is the user's and is never replaced: a
    // complete one stands for the FLV, which goes; with any other, both files stay as they are.
    const QString existing = existingMP4(flv);
    if (!existing.isEmpty()) {
        // A leftover "clip.MP4" that parses with a moov box means only clip.flv is deleted and
        // success is reported.
        if (QFileInfo(existing).isFile() && isCompleteMP4(existing)) {
            QFile::remove(flv);
            return true;
        }
        *failure = QStringLiteral("%1 is already there and is not a complete MP4 (both kept)")
                       .arg(QFileInfo(existing).fileName());
        return false;
    }
    // Built from the FLV's complete base name: "a.b.flv" gives "a.b.mp4" in the same folder.
    const QString mp4 = mp4Path(flv);

    // A FIFO or device named .flv would block ffmpeg until its time limit.
    if (!RegularFile::exists(flv)) {
        *failure = QStringLiteral("not a regular file");
        return false;
    }
    const QString ffmpeg = findFFmpeg();
    if (ffmpeg.isEmpty()) {
        *failure = QStringLiteral("ffmpeg not found");
        return false;
    }
    // Checked last before any file is made, so a stop costs no temporary file.
    if (m_stopping.load()) {
        *failure = QStringLiteral("stopped");
        return false;
    }

    QString temp;
    {
        // The process id tells a later run whether the file is a leftover of a killed run.
        QTemporaryFile file(QFileInfo(mp4).absolutePath() + "/." + QFileInfo(mp4).fileName() +
                            ".part-" + QString::number(::getpid()) + "-XXXXXX.mp4");
        // The file outlives the QTemporaryFile object because ffmpeg writes to the path and the
        // file is moved or removed by hand; for clip.mp4 in process 4242 the name looks like
        // ".clip.mp4.part-4242-Ab12Cd.mp4", the shape removeStaleOutputs recognizes.
        file.setAutoRemove(false);
        if (!file.open()) {
            *failure = QStringLiteral("cannot write in its folder (%1)").arg(file.errorString());
            return false;
        }
        // The MP4 takes the FLV's place, so it gets the FLV's permissions rather than the
        // temporary file's private ones.
        file.setPermissions(QFile::permissions(flv) | QFileDevice::ReadOwner |
                            QFileDevice::WriteOwner);
        // The QTemporaryFile closes at the end of this block; only its name is used from here on.
        temp = file.fileName();
    }

    // temp is removed on each failing path, so a hidden part file is left behind only when the
    // process is killed.
    if (!produce(ffmpeg, flv, temp, failure)) {
        QFile::remove(temp);
        return false;
    }
    if (!moveIntoPlace(temp, mp4)) {
        QFile::remove(temp);
        *failure = QStringLiteral("%1 could not be put in place").arg(QFileInfo(mp4).fileName());
        return false;
    }
    // The FLV goes only once the MP4 is in place.
    QFile::remove(flv);
    return true;
}

QString VideoConversionManager::existingMP4(const QString &flvPath) const
{
    const QFileInfo info(flvPath);
    // Asks the listing cache for "<base>.mp4" in the FLV's cleaned folder; an empty result means
    // there is none.
    return m_listings->find(QDir::cleanPath(info.absolutePath()),
                            info.completeBaseName() + QStringLiteral(".mp4"));
}

bool VideoConversionManager::moveIntoPlace(const QString &temp, const QString &mp4)
{
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(mp4);
    // An entry that appeared at the MP4's path during the conversion is never replaced.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS mean the flag or the call is unsupported; any other error, such as EEXIST
    // for an entry already at the path, is a failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: check, then rename, as close together as the
    // platform allows.
    struct stat st
    {
    };
    // Any lstat result other than "no such entry", including a dangling link or a permission
    // error, refuses the move.
    if (::lstat(to.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

bool VideoConversionManager::produce(const QString &ffmpeg, const QString &flv, const QString &temp,
                                     QString *failure)
{
    // The input is read as FLV and from a plain file only: a file that only pretends to be FLV
    // (a playlist) can never make ffmpeg open other files or the network.
    const QStringList input = {QStringLiteral("-protocol_whitelist"),
                               QStringLiteral("file"),
                               QStringLiteral("-f"),
                               QStringLiteral("flv"),
                               QStringLiteral("-i"),
                               flv};
    // -y lets ffmpeg overwrite the empty temporary file it is given.
    const QStringList remux =
        QStringList{QStringLiteral("-y")} + input +
        QStringList{QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                    QStringLiteral("+faststart"), temp};
    // The fast path copies streams without re-encoding; its output must still be over 1024 bytes
    // and parse as a complete MP4, or the full transcode is tried.
    if (run(ffmpeg, remux) && isValidOutput(temp) && isCompleteMP4(temp))
        return true;
    QFile::remove(temp);
    if (m_stopping.load()) {
        *failure = QStringLiteral("stopped");
        return false;
    }

    // Re-encodes to H.264 video in yuv420p with AAC audio; +faststart puts the moov box at the
    // front in both runs.
    const QStringList transcode =
        QStringList{QStringLiteral("-y")} + input +
        QStringList{
            QStringLiteral("-c:v"),      QStringLiteral("libx264"),    QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),   QStringLiteral("-c:a"),       QStringLiteral("aac"),
            QStringLiteral("-movflags"), QStringLiteral("+faststart"), temp};
    // Only this run passes failure, so the reason reported comes from the transcode and not from
    // the copy attempt.
    if (!run(ffmpeg, transcode, failure))
        return false;
    if (isValidOutput(temp) && isCompleteMP4(temp))
        return true;
    *failure = QStringLiteral("ffmpeg made no complete MP4");
    return false;
}

QString VideoConversionManager::findFFmpeg() const
{
    // The first candidate that is an executable regular file wins, taken in the order
    // ffmpegCandidates gives.
    for (const QString &candidate : ffmpegCandidates()) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

QStringList VideoConversionManager::findFLVFiles() const
{
    QStringList files;
    const QString media = libraryRoot() + "/Media";
    if (!QFileInfo(media).isDir())
        return files;
    // Files only, hidden ones included, through all subfolders; every match goes into the batch.
    QDirIterator it(media, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (hasFLVExtension(path))
            files << path;
    }
    return files;
}

int VideoConversionManager::removeStaleOutputs(const QString &folder)
{
    int removed = 0;
    if (!QFileInfo(folder).isDir())
        return removed;
    // An owner id 4242 that is not this process is kept when kill(4242, 0) succeeds or fails with
    // EPERM (alive, but another user's); a name of the older form captures nothing, reads as 0 and
    // is removed.
    const qint64 self = ::getpid();
    // The name filter only narrows the walk; temporaryName decides which files go.
    QDirIterator it(folder, {QStringLiteral(".*.mp4")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRegularExpressionMatch match = temporaryName().match(it.fileName());
        if (!match.hasMatch())
            continue;
        const qint64 owner = match.captured(1).toLongLong();
        // A running converter's own output stays (this process, or another one still alive).
        if (owner == self || (owner > 0 && (::kill(pid_t(owner), 0) == 0 || errno == EPERM)))
            continue;
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}

bool VideoConversionManager::run(const QString &executable, const QStringList &arguments)
{
    return run(executable, arguments, nullptr);
}

bool VideoConversionManager::run(const QString &executable, const QStringList &arguments,
                                 QString *failure)
{
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The error output goes to a file (a pipe nobody reads while waiting could fill and stall
    // the program), whose last line tells why a run failed.
    QTemporaryFile errors(QDir::tempPath() + "/zephyrola-ffmpeg-XXXXXX.log");
    // Without a failure pointer, or when the log file cannot be made, the error output is
    // discarded.
    if (failure && errors.open())
        process.setStandardErrorFile(errors.fileName());
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    // Lower priority, so a running game keeps the processor.
    ChildProcess::configure(process, {.niceness = lowerPriority, .endWithParent = true});
    // Runs under the configured time limit, checking every 100 ms whether stop was asked; the
    // outcome tells a start failure, a timeout and a stop apart.
    const auto outcome = ChildProcess::run(
        process, runTimeLimit().count(), [this] { return m_stopping.load(); }, startTimeoutMs,
        pollMs);
    const bool ok = outcome == ChildProcess::Outcome::finished &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A success, or a caller that wants no reason, ends here without reading the log.
    if (ok || !failure)
        return ok;
    if (outcome == ChildProcess::Outcome::notStarted) {
        *failure = QStringLiteral("ffmpeg could not be started");
    } else if (outcome == ChildProcess::Outcome::timedOut) {
        *failure = QStringLiteral("ffmpeg did not finish in time");
    } else if (outcome != ChildProcess::Outcome::finished) {
        *failure = QStringLiteral("stopped");
    } else {
        // The last line the program wrote on its error output, at most a short line of it.
        QString last;
        // Only the last 4096 bytes are read, enough for the final message of a long log.
        errors.seek(std::max<qint64>(0, errors.size() - 4096));
        const QStringList lines = decodeText(errors.readAll()).split(u'\n');
        // Walks back to the first non-blank line, since a trailing newline leaves an empty last
        // element.
        for (auto line = lines.crbegin(); line != lines.crend() && last.isEmpty(); ++line)
            last = line->trimmed();
        while (last.endsWith(u'.'))
            last.chop(1);
        // A 200-character line becomes its first 159 characters plus an ellipsis, 160 in all.
        if (last.size() > 160)
            last = last.left(159) + QChar(0x2026);
        *failure = process.exitStatus() == QProcess::CrashExit ? QStringLiteral("ffmpeg crashed")
                   : last.isEmpty()
                       ? QStringLiteral("ffmpeg failed (exit status %1)").arg(process.exitCode())
                       : QStringLiteral("ffmpeg failed: %1").arg(last);
    }
    return false;
}

bool VideoConversionManager::isValidOutput(const QString &path)
{
    const QFileInfo info(path);
    // Needs more than 1024 bytes, so a failed run that leaves the temporary file empty fails here.
    return info.exists() && info.size() > 1024;
}

bool VideoConversionManager::isCompleteMP4(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 1024)
        return false;
    QFile file;
    if (!RegularFile::open(file, path))
        return false;
    const qint64 size = file.size();
    // Walks the top-level boxes, each starting with a 32-bit big-endian size and a four-character
    // type; the walk must land exactly on the end of the file and pass a moov box on the way.
    qint64 position = 0;
    bool hasMovie = false;
    while (position < size) {
        if (size - position < 8 || !file.seek(position))
            return false;
        uchar header[16];
        if (file.read(reinterpret_cast<char *>(header), 8) != 8)
            return false;
        quint64 boxSize = qFromBigEndian<quint32>(header);
        qint64 headerSize = 8;
        // A type with non-printable bytes is no box header, so the file is rejected.
        for (int i = 4; i < 8; ++i) {
            if (header[i] < 0x20 || header[i] > 0x7e)
                return false;
        }
        // Size 1 means a 64-bit size follows the type, making the header 16 bytes; size 0 means
        // the box runs to the end of the file.
        if (boxSize == 1) {
            if (file.read(reinterpret_cast<char *>(header + 8), 8) != 8)
                return false;
            boxSize = qFromBigEndian<quint64>(header + 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = quint64(size - position);
        }
        // A box claiming 5000 bytes with 3000 left means a cut-off file; a size below its own
        // header would not move the walk forward.
        if (boxSize < quint64(headerSize) || boxSize > quint64(size - position))
            return false;
        if (memcmp(header + 4, "moov", 4) == 0)
            hasMovie = true;
        position += qint64(boxSize);
    }
    return hasMovie;
}

QString VideoConversionManager::mp4Path(const QString &flvPath)
{
    const QFileInfo info(flvPath);
    return QDir::cleanPath(info.absolutePath() + '/' + info.completeBaseName() + ".mp4");
}

QString VideoConversionManager::libraryRoot() const
{
    QMutexLocker lock(&m_configMutex);
    // An unset root falls back to the default root; it is read under the config mutex because
    // worker threads call this.
    return QDir::cleanPath(m_libraryRoot.isEmpty() ? defaultLibraryRoot() : m_libraryRoot);
}

void VideoConversionManager::setLibraryRoot(const QString &root)
{
    QMutexLocker lock(&m_configMutex);
    m_libraryRoot = root;
}

QStringList VideoConversionManager::ffmpegCandidates() const
{
    {
        QMutexLocker lock(&m_configMutex);
        // A custom list replaces the defaults entirely.
        if (!m_ffmpegCandidates.isEmpty())
            return m_ffmpegCandidates;
    }
    QStringList candidates;
    // Order: the resource folder when there is one, then the library's Emulators folder, then
    // fixed system paths.
    const QString resources = LaunchEnvironment::defaultResourceFolder();
    if (!resources.isEmpty())
        candidates << resources + "/Emulators/ffmpeg";
    candidates << libraryRoot() + "/Emulators/ffmpeg";
    candidates << defaultFFmpegCandidates();
    return candidates;
}

void VideoConversionManager::setFFmpegCandidates(const QStringList &paths)
{
    QMutexLocker lock(&m_configMutex);
    m_ffmpegCandidates = paths;
}

QStringList VideoConversionManager::defaultFFmpegCandidates()
{
    return {QStringLiteral("/opt/homebrew/bin/ffmpeg"), QStringLiteral("/usr/local/bin/ffmpeg"),
            QStringLiteral("/usr/bin/ffmpeg")};
}

std::chrono::milliseconds VideoConversionManager::runTimeLimit() const
{
    QMutexLocker lock(&m_configMutex);
    return m_runTimeLimit;
}

void VideoConversionManager::setRunTimeLimit(std::chrono::milliseconds limit)
{
    QMutexLocker lock(&m_configMutex);
    m_runTimeLimit = limit;
}

void VideoConversionManager::stop()
{
    // The flag is set first, so jobs and waiting claims see it and end early while this waits.
    m_stopping.store(true);
    QMutexLocker lock(&m_jobsMutex);
    const QDeadlineTimer deadline(stopTimeoutMs);
    // Waits at most 30 s in total; when the deadline passes, stop returns with jobs still running.
    while (m_jobs > 0) {
        if (!m_jobsDone.wait(&m_jobsMutex, deadline))
            break;
    }
}

void VideoConversionManager::jobStarted()
{
    QMutexLocker lock(&m_jobsMutex);
    ++m_jobs;
}

void VideoConversionManager::jobEnded()
{
    QMutexLocker lock(&m_jobsMutex);
    --m_jobs;
    // Wakes every waiter so that stop re-checks the count.
    m_jobsDone.wakeAll();
}

void VideoConversionManager::setIsRunning(bool value)
{
    // Each setter emits only on a change; it runs on the manager's thread, which the workers reach
    // through queued calls.
    if (m_isRunning == value)
        return;
    m_isRunning = value;
    emit isRunningChanged();
}

void VideoConversionManager::setTotal(int value)
{
    if (m_total == value)
        return;
    m_total = value;
    emit totalChanged();
}

void VideoConversionManager::setDone(int value)
{
    if (m_done == value)
        return;
    m_done = value;
    emit doneChanged();
}

void VideoConversionManager::setStatus(const QString &value)
{
    if (m_status == value)
        return;
    m_status = value;
    emit statusChanged();
}

} // namespace zephyrola
