#include "TestMain.h"
#include "base/ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <sys/resource.h>

using namespace zephyrola;

namespace {

// True while the process exists and is not a zombie waiting for its reaper.
bool isRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

pid_t readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(file.readAll().trimmed().toLongLong());
}

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT
private slots:
    // The child runs at our niceness plus the one asked for, capped at the system's 19.
    void niceness_data()
    {
        QTest::addColumn<int>("niceness");
        QTest::newRow("unchanged") << 0;
        QTest::newRow("lower priority") << 10;
    }
    void niceness()
    {
        QFETCH(int, niceness);
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(
            {QStringLiteral("-c"), QStringLiteral("cut -d' ' -f19 /proc/$$/stat")});
        ChildProcess::configure(process, {.niceness = niceness});
        QCOMPARE(ChildProcess::run(process, 10000), ChildProcess::Outcome::finished);
        const int ours = ::getpriority(PRIO_PROCESS, 0);
        QCOMPARE(process.readAllStandardOutput().trimmed().toInt(), qMin(ours + niceness, 19));
    }

    // Its own session: the child leads a new one, apart from ours.
    void ownSession()
    {
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(
            {QStringLiteral("-c"), QStringLiteral("echo $$; cut -d' ' -f6 /proc/$$/stat")});
        ChildProcess::configure(process);
        QCOMPARE(ChildProcess::run(process, 10000), ChildProcess::Outcome::finished);
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), lines.at(0));
        QVERIFY(lines.at(1).toLongLong() != ::getsid(0));
    }

    // A program that overruns its time limit is ended when the limit is up, not before, and long
    // before its own end.
    void timeLimitEndsOnTime_data()
    {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("polled"); // with a stop check, the wait goes in short steps
        QTest::newRow("one second") << 1000 << false;
        QTest::newRow("one second, polled for a stop") << 1000 << true;
    }
    void timeLimitEndsOnTime()
    {
        QFETCH(int, limitMs);
        QFETCH(bool, polled);
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sleep"));
        process.setArguments({QStringLiteral("600")});
        ChildProcess::configure(process);
        QElapsedTimer timer;
        timer.start();
        const auto outcome = polled ? ChildProcess::run(process, limitMs, [] { return false; })
                                    : ChildProcess::run(process, limitMs);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(outcome, ChildProcess::Outcome::timedOut);
        QCOMPARE(process.state(), QProcess::NotRunning);
        QVERIFY2(elapsed >= limitMs - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < limitMs + zephyrola::test::kStalledMachineMs,
                 qPrintable(QString::number(elapsed)));
    }

    // A stop request ends the program and everything it started, long before the time limit.
    void stopEndsTheWholeGroup()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.path() + "/child.pid";
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(
            {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > \"$0\"; wait"), pidFile});
        ChildProcess::configure(process);
        std::atomic<int> asked = 0;
        const auto stop = [&asked, &pidFile] {
            // Stop once the background child is known, so it is there to be ended.
            ++asked;
            return QFile::exists(pidFile) && readPid(pidFile) > 0;
        };
        QCOMPARE(ChildProcess::run(process, 60000, stop, 10000, 20),
                 ChildProcess::Outcome::stopped);
        QVERIFY(asked > 0);
        QCOMPARE(process.state(), QProcess::NotRunning);
        const pid_t child = readPid(pidFile);
        QVERIFY(child > 0);
        QTRY_VERIFY(!isRunning(child));
    }

    void notStarted()
    {
        QProcess process;
        process.setProgram(QStringLiteral("/nonexistent/program"));
        ChildProcess::configure(process);
        QCOMPARE(ChildProcess::run(process, 10000), ChildProcess::Outcome::notStarted);
    }

    // A stop already asked for starts nothing.
    void stoppedBeforeStart()
    {
        QTemporaryDir dir;
        const QString marker = dir.path() + "/ran";
        QProcess process;
        process.setProgram(QStringLiteral("/usr/bin/touch"));
        process.setArguments({marker});
        ChildProcess::configure(process);
        QCOMPARE(ChildProcess::run(process, 10000, [] { return true; }),
                 ChildProcess::Outcome::stopped);
        QVERIFY(!QFile::exists(marker));
    }
};

ZEPHYROLA_TEST_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
