/*
 * Tests ToolRun::run by starting real programs (/bin/sh, /bin/echo, unzip) and checking the
 * resulting record: whether the program started, whether it timed out, its exit code and output,
 * whether it exceeded its processor time, and `succeeded()`. The tests cover the wall-clock limit,
 * a file-size limit passed as the fifth argument and a processor-time limit passed as the last
 * one. They also check that the child gets no terminal and no stdin to wait on, that arguments
 * reach the program without going through a shell, and that a timeout ends the program's whole
 * group. The tests rely on /proc to see whether a process still runs.
 */
#include "TestMain.h"
#include "themes/ToolRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

using namespace zephyrola;

class TestToolRun : public QObject
{
    Q_OBJECT
private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("success") << "/bin/sh" << QStringList{"-c", "echo hello"} << 10000 << true
                                 << false << 0 << QByteArray("hello\n");
        QTest::newRow("exit status") << "/bin/sh" << QStringList{"-c", "exit 3"} << 10000 << true
                                     << false << 3 << QByteArray();
        // A program that cannot be started reports started false and an exit code of -1.
        QTest::newRow("missing program") << "/nonexistent/tool" << QStringList{} << 10000 << false
                                         << false << -1 << QByteArray();
        // stdin is already at end-of-file, so read returns at once with an empty $x, and the
        // output is "got:" followed by a newline.
        QTest::newRow("stdin is closed, not waited on")
            << "/bin/sh" << QStringList{"-c", "read x; echo \"got:$x\""} << 10000 << true << false
            << 0 << QByteArray("got:\n");
        // Opening /dev/tty fails when the child has no controlling terminal, so the script prints
        // no-tty.
        QTest::newRow("no terminal to prompt on")
            << "/bin/sh"
            << QStringList{"-c", "(exec 3</dev/tty) 2>/dev/null && echo has-tty || echo no-tty"}
            << 10000 << true << false << 0 << QByteArray("no-tty\n");
        // The arguments are passed as they are, with no shell in between: $(...) is not run and *
        // is not expanded, so echo prints them literally.
        QTest::newRow("arguments are not shell text")
            << "/bin/echo" << QStringList{"$(touch /tmp/never)", ";", "*"} << 10000 << true << false
            << 0 << QByteArray("$(touch /tmp/never) ; *\n");
        QTest::newRow("time limit") << "/bin/sh" << QStringList{"-c", "sleep 600"} << 1000 << true
                                    << true << -1 << QByteArray();
    }
    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QElapsedTimer timer;
        timer.start();
        const ToolRun run = ToolRun::run(program, arguments, timeoutMs, true);
        const qint64 elapsed = timer.elapsed();
        QTEST(run.started, "started");
        QTEST(run.timedOut, "timedOut");
        // Ended when the limit was up, not before, and long before the program's own end.
        if (run.timedOut) {
            // 50 ms of slack below the limit allows for timer granularity; the upper bound uses
            // the shared allowance for a stalled machine.
            QVERIFY2(elapsed >= timeoutMs - 50, qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed < timeoutMs + zephyrola::test::kStalledMachineMs,
                     qPrintable(QString::number(elapsed)));
        }
        // Exit code and output have meaning only for a program that started and ran to its own
        // end.
        if (run.started && !run.timedOut) {
            QTEST(run.exitCode, "exitCode");
            QTEST(run.output, "output");
        }
    }

    // A tool that times out is ended with everything it started.
    void timeLimitEndsTheWholeGroup()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.path() + "/child.pid";
        QElapsedTimer timer;
        timer.start();
        const ToolRun run =
            ToolRun::run("/bin/sh", {"-c", "sleep 600 & echo $! > \"$0\"; wait", pidFile}, 1000);
        QVERIFY(run.timedOut);
        QVERIFY2(timer.elapsed() < 1000 + zephyrola::test::kStalledMachineMs,
                 qPrintable(QString::number(timer.elapsed())));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(child > 0);
        // Gone, or a zombie waiting for its reaper: either way no longer running.
        const auto running = [child] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            // A readable stat file whose state field, just after the command name, is not Z means
            // the process is still running.
            return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
        };
        // Checked repeatedly for up to 10 s, because ending and reaping the process happen
        // asynchronously.
        QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
    }

    void fileSizeLimit_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("within the limit") << 100000 << true;
        // With a limit of 1000000 bytes, writing 3000000 fails; either way the file never grows
        // past the limit.
        QTest::newRow("beyond the limit") << 3000000 << false;
    }
    void fileSizeLimit()
    {
        QFETCH(int, bytes);
        QTemporaryDir dir;
        const QString out = dir.path() + "/out.bin";
        const ToolRun run = ToolRun::run(
            "/bin/sh", {"-c", QStringLiteral("head -c %1 /dev/zero > \"$0\"").arg(bytes), out},
            10000, false, 1000000);
        QTEST(run.succeeded(), "succeeded");
        QVERIFY(QFileInfo(out).size() <= 1000000);
    }

    // A program past its processor time is ended by the kernel and said to be so, whether it
    // takes the first signal's default or ignores it; one that stays within it is not.
    void processorTimeLimit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("exceeded");
        QTest::newRow("spins") << "while :; do :; done" << true;
        QTest::newRow("spins ignoring the first signal")
            << "trap '' XCPU; while :; do :; done" << true;
        QTest::newRow("within its time")
            << "i=0; while [ $i -lt 1000 ]; do i=$((i+1)); done" << false;
    }
    void processorTimeLimit()
    {
        QFETCH(QString, script);
        QFETCH(bool, exceeded);
        // The wall-clock guard far beyond the second of processor time.
        const ToolRun run = ToolRun::run("/bin/sh", {"-c", script}, 600000, false, 0, 0, 1);
        QVERIFY(run.started);
        QVERIFY(!run.timedOut);
        // The limit is reported exactly for the rows that spin, including the one that traps XCPU,
        // and such a run never counts as a success.
        QCOMPARE(run.cpuTimeExceeded, exceeded);
        QCOMPARE(run.succeeded(), !exceeded);
    }

    // unzip meeting an encrypted entry gives up at once instead of asking for a password.
    void encryptedArchiveNeverPrompts()
    {
        QTemporaryDir dir;
        const ToolRun run = ToolRun::run(
            "/usr/bin/unzip",
            {"-qq", "-o", zephyrola::test::fixture("themes/encrypted.zip"), "-d", dir.path()},
            20000);
        QVERIFY(run.started);
        QVERIFY(!run.timedOut);
        QVERIFY(!run.succeeded());
    }
};

ZEPHYROLA_TEST_MAIN(TestToolRun)
#include "tst_toolrun.moc"
