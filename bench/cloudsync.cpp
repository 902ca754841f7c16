// Drive sync of a shared folder of 1,000 files, one of them 1 GB, from a fake Google on 127.0.0.1
// running in a child process (so its work is not counted). Bodies are generated while they are
// sent; the pauses between requests are recorded but not waited for. Prints the peak memory above
// the idle process, CPU time per file and the throughput of the large file.
// Run by hand: build/bench/bench_cloudsync [files] [large file bytes]
//
// With --overrun [listed bytes] (50 MB unless told) it syncs instead one file whose body is as long
// as Drive lists it, then one whose server streams ten times what it lists, and prints the bytes
// the client wrote for each (from /proc/self/io, the few hundred bytes of requests included): the
// second must stop within one read buffer of the listed size.
#include "FakeGoogle.h"
#include "cloud/ArtSyncManager.h"
#include "cloud/CloudClock.h"
#include "cloud/DriveRequests.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/MemorySecretStore.h"
#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

using namespace zephyrola;

namespace {

// Reads one "Name: value kB" line of /proc/self/status and returns the value in kilobytes, so
// "VmRSS:   51200 kB" gives 51200; it returns -1 if the file cannot be opened or the field is
// absent.
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User plus system time of the whole process so far, all threads included, with seconds and
// microseconds summed apart before joining.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Pauses are counted and pass at once.
class ShortClock final : public CloudClock
{
public:
    // Total of every pause asked for, though none of it is waited out.
    qint64 pausedMs = 0;
    int pauses = 0;
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void pause(std::chrono::milliseconds duration, QObject *context,
               std::function<void()> done) override
    {
        pausedMs += duration.count();
        ++pauses;
        // The callback runs on a later turn of the event loop rather than inside pause(), so
        // callers still see it finish asynchronously, and it is dropped if the context object is
        // destroyed first.
        QTimer::singleShot(0, context, std::move(done));
    }
};

// Reads one line of /proc/self/io; "wchar:" counts the bytes this process passed to write calls,
// socket writes included, so a file body counts once on disk plus the small requests.
long long ioField(const char *field)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().toLongLong();
    }
    return -1;
}

QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
}

// Declared ahead because both server setups below end in it.
int serveUntilClosed(test::FakeGoogle &google);

int serve(int files, qint64 largeSize)
{
    test::FakeGoogle google;
    google.folders[QStringLiteral("ROOT")];
    google.addFolder(QStringLiteral("ROOT"), QStringLiteral("F-media"), QStringLiteral("Media"));
    google.addGeneratedFile(QStringLiteral("F-media"), QStringLiteral("large"),
                            QStringLiteral("large.mp4"), largeSize);
    for (int i = 1; i < files; ++i)
        google.addGeneratedFile(QStringLiteral("F-media"), QStringLiteral("f%1").arg(i),
                                QStringLiteral("wheel %1.png").arg(i, 4, 10, QChar(u'0')),
                                20000 + (i * 7919) % 40000);
    return serveUntilClosed(google);
}

// Two shared folders of one file each: "HONEST" sends what it lists, "LIAR" ten times as much.
int serveOverrun(qint64 listed)
{
    test::FakeGoogle google;
    google.folders[QStringLiteral("HONEST")];
    google.folders[QStringLiteral("LIAR")];
    google.addGeneratedFile(QStringLiteral("HONEST"), QStringLiteral("honest"),
                            QStringLiteral("honest.mp4"), listed);
    google.addGeneratedFile(QStringLiteral("LIAR"), QStringLiteral("liar"),
                            QStringLiteral("liar.mp4"), listed);
    // The listing keeps the listed size while the generated body of "liar" becomes ten times as
    // long, the mismatch the overrun check measures.
    google.generatedBodies.insert(QStringLiteral("liar"), 10 * listed);
    return serveUntilClosed(google);
}

int serveUntilClosed(test::FakeGoogle &google)
{
    // On failure to listen the child exits without printing a port, and the parent's wait for a
    // line fails.
    if (!google.listen())
        return 1;
    // The port is the first line on stdout; the flush matters because stdout to a pipe is
    // block-buffered and the parent would otherwise go on waiting.
    std::printf("%d\n", google.port());
    std::fflush(stdout);
    // Ends when the parent closes the pipe.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // A read of zero means the parent closed its end of the pipe, which ends the server; any other
    // bytes are drained and ignored.
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

} // namespace

// Started without arguments this is the parent: it relaunches its own binary with a hidden first
// argument ("--serve" or "--serve-overrun") to run the fake server, so the server's CPU time and
// memory stay out of this process's figures.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == u"--serve")
        return serve(args.at(2).toInt(), args.at(3).toLongLong());
    if (args.size() >= 3 && args.at(1) == u"--serve-overrun")
        return serveOverrun(args.at(2).toLongLong());
    const bool overrun = args.size() > 1 && args.at(1) == u"--overrun";
    // In overrun mode the second argument is the listed size; otherwise the first is the file
    // count and the second the large file's size, defaulting to 1,000 files and 1 GiB
    // (1,073,741,824 bytes).
    const qint64 listed = overrun && args.size() > 2 ? args.at(2).toLongLong() : 50LL * 1024 * 1024;
    const int files = !overrun && args.size() > 1 ? args.at(1).toInt() : 1000;
    const qint64 largeSize =
        !overrun && args.size() > 2 ? args.at(2).toLongLong() : (qint64(1) << 30);

    QProcess server;
    // The child's stderr goes straight to ours, while its stdout stays readable here for the port
    // line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (overrun)
        server.start(app.applicationFilePath(),
                     {QStringLiteral("--serve-overrun"), QString::number(listed)});
    else
        server.start(app.applicationFilePath(), {QStringLiteral("--serve"), QString::number(files),
                                                 QString::number(largeSize)});
    if (!server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the fake Google did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zephyrola-bench-XXXXXX"));
    // Client ID, secret and tokens are read from a default-built FakeGoogle, as the child's is, so
    // the credentials the client offers match what the server accepts.
    const test::FakeGoogle reference;
    {
        QFile config(dir.filePath(QStringLiteral("zephyrola.json")));
        config.open(QIODevice::WriteOnly);
        config.write("{\"GoogleDriveOAuthClientSecret\":\"" + reference.clientSecret.toUtf8() +
                     "\"}");
    }
    MemorySecretStore store;
    StoredToken token;
    token.accessToken = reference.accessToken;
    token.refreshToken = reference.refreshToken;
    // The stored token is valid for two hours from now and is written under the account name the
    // auth manager reads.
    token.expiresAt = QDateTime::currentDateTimeUtc().addSecs(7200);
    store.setItem(GoogleDriveAuthManager::tokenAccount, token.toJson());

    QNetworkAccessManager network;
    ShortClock clock;
    GoogleDriveAuthManager auth(OAuthConfig(reference.clientID, dir.filePath("zephyrola.json")),
                                &store, &network, &clock);
    GoogleEndpoints endpoints;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    endpoints.authorization = QUrl(base + "/o/oauth2/v2/auth");
    endpoints.token = QUrl(base + "/token");
    endpoints.userInfo = QUrl(base + "/oauth2/v3/userinfo");
    endpoints.driveFiles = QUrl(base + "/drive/v3/files");
    auth.setEndpoints(endpoints);
    AppSettings settings(
        std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat));
    settings.setDriveFolderLink(QStringLiteral("https://drive.google.com/drive/folders/ROOT"));
    ArtSyncManager sync(&auth, &settings, &network, &clock, dir.filePath("Zephyrola"));
    // Spins the event loop, waking at least every 100 ms, until sign-in completes; the sync cannot
    // start before it.
    while (!auth.isSignedIn())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    if (overrun) {
        // Bytes this process wrote during one sync of the folder, and how it ended.
        const auto written = [&](const QString &folder) {
            settings.setDriveFolderLink(QStringLiteral("https://drive.google.com/drive/folders/") +
                                        folder);
            const long long before = ioField("wchar:");
            sync.sync();
            while (sync.isRunning())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            return std::pair(ioField("wchar:") - before, sync.status());
        };
        const auto [floor, floorStatus] = written(QStringLiteral("HONEST"));
        const auto [stopped, stoppedStatus] = written(QStringLiteral("LIAR"));
        server.closeWriteChannel();
        server.waitForFinished(10000);
        // The allowance of one 256 KiB read buffer past the listed size.
        const long long buffer = 256 * 1024;
        std::printf("load average: %s\n", loadAverage().constData());
        std::printf("listed size: %lld bytes; the lying server streams %lld\n",
                    static_cast<long long>(listed), static_cast<long long>(10 * listed));
        std::printf("honest body (floor): %lld bytes written — %s\n", floor,
                    qPrintable(floorStatus));
        std::printf("10x body: %lld bytes written before the stop (%.3f x the floor; target <= "
                    "listed + one %lld-byte buffer = %lld) — %s\n",
                    stopped, floor > 0 ? double(stopped) / double(floor) : 0.0, buffer,
                    static_cast<long long>(listed) + buffer, qPrintable(stoppedStatus));
        // Succeeds only if the honest sync ends with "Done" and the lying one stops in time:
        // listed 52,428,800 bytes allows up to 52,690,944 written.
        return stopped <= listed + buffer && floorStatus.startsWith(u"Done") ? 0 : 1;
    }

    // Idle: everything made, nothing synced. The peak is measured from here.
    const long idleKb = statusKb("VmRSS:");
    // Writing "5" to clear_refs resets the peak resident size to the current one, so VmHWM read
    // after the sync is the peak of the sync alone.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    qint64 largeStartMs = -1;
    qint64 largeEndMs = -1;
    // A status ending in "large.mp4" marks the start of the large download, and the first
    // different status after it marks its end.
    QObject::connect(&sync, &ArtSyncManager::statusChanged, &sync, [&] {
        if (sync.status().endsWith(u"large.mp4"))
            largeStartMs = wall.elapsed();
        else if (largeStartMs >= 0 && largeEndMs < 0)
            largeEndMs = wall.elapsed();
    });
    QObject::connect(&sync, &ArtSyncManager::isRunningChanged, &app, [&] {
        if (!sync.isRunning())
            app.quit();
    });
    // Queued so the sync begins inside app.exec(), where its end can quit the loop.
    QTimer::singleShot(0, &sync, &ArtSyncManager::sync);
    app.exec();
    const double cpu = cpuSeconds() - cpuStart;
    const long peakKb = statusKb("VmHWM:");
    const qint64 wallMs = wall.elapsed();

    // Closing the child's stdin is its signal to quit.
    server.closeWriteChannel();
    server.waitForFinished(10000);

    const qint64 largeOnDisk = QFileInfo(dir.filePath("Zephyrola/Media/large.mp4")).size();
    std::printf("load average: %s\n", loadAverage().constData());
    std::printf("status: %s\n", qPrintable(sync.status()));
    std::printf("files: %d (one of %lld bytes, on disk: %lld)\n", files,
                static_cast<long long>(largeSize), static_cast<long long>(largeOnDisk));
    std::printf("pauses: %d recorded, %.1f s skipped\n", clock.pauses, clock.pausedMs / 1000.0);
    std::printf("idle RSS: %.1f MB, peak RSS: %.1f MB, peak above idle: %.1f MB (target <= 64)\n",
                idleKb / 1024.0, peakKb / 1024.0, (peakKb - idleKb) / 1024.0);
    std::printf("CPU: %.2f s in all, %.2f ms per file; wall %.1f s\n", cpu, cpu * 1000.0 / files,
                wallMs / 1000.0);
    if (largeStartMs >= 0 && largeEndMs > largeStartMs)
        std::printf("large file: %.0f MB/s\n",
                    largeSize / 1048576.0 / ((largeEndMs - largeStartMs) / 1000.0));
    return sync.status().startsWith(u"Done") ? 0 : 1;
}
