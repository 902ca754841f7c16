#include "TestMain.h"
#include "app/MemoryTrimmer.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace zephyrola;

// Memory freed while browsing goes back to the system at most one interval after the activity
// that freed it, also while the activity never pauses, and never on the GUI thread.
class TestMemoryTrimmer : public QObject
{
    Q_OBJECT
private slots:
    void trimsWhileBusy_data()
    {
        QTest::addColumn<int>("stepEveryMs");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("trimsWhileStepping"); // at least, before the last step
        QTest::newRow("one step, then rest") << 0 << 1 << 0;
        QTest::newRow("steps far faster than the interval") << 20 << 80 << 1;
        QTest::newRow("steps slower than the interval") << 250 << 5 << 2;
    }
    void trimsWhileBusy()
    {
        QFETCH(int, stepEveryMs);
        QFETCH(int, steps);
        QFETCH(int, trimsWhileStepping);
        std::atomic<int> trims = 0;
        std::atomic<bool> onGuiThread = false;
        QThread *gui = QThread::currentThread();
        MemoryTrimmer trimmer(100, [&] {
            onGuiThread = onGuiThread || QThread::currentThread() == gui;
            ++trims;
        });
        QSignalSpy trimmed(&trimmer, &MemoryTrimmer::trimmed);
        int done = 0;
        int trimsAtLastStep = -1;
        const auto step = [&] {
            if (done >= steps)
                return;
            trimmer.noteActivity();
            if (++done == steps)
                trimsAtLastStep = trimmer.trimsDone();
        };
        QTimer stepper;
        stepper.setInterval(stepEveryMs);
        connect(&stepper, &QTimer::timeout, this, step);
        step();
        stepper.start();
        QTRY_COMPARE_WITH_TIMEOUT(done, steps, 60000);
        stepper.stop();
        QVERIFY2(trimsAtLastStep >= trimsWhileStepping,
                 qPrintable(QStringLiteral("%1 trims while stepping").arg(trimsAtLastStep)));
        // The last step's memory is given back too, and then nothing more is scheduled.
        QTRY_VERIFY_WITH_TIMEOUT(trimmer.trimsDone() > trimsAtLastStep, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!trimmer.trimPending() && trims.load() == trimmer.trimsDone(),
                                 30000);
        QCOMPARE(trimmed.count(), trimmer.trimsDone());
        // At most one trim per interval: never one per step.
        if (stepEveryMs > 0 && stepEveryMs < 100)
            QVERIFY2(
                trimmer.trimsDone() < steps / 2,
                qPrintable(
                    QStringLiteral("%1 trims for %2 steps").arg(trimmer.trimsDone()).arg(steps)));
        QVERIFY(!onGuiThread);
    }
};

ZEPHYROLA_TEST_MAIN(TestMemoryTrimmer)
#include "tst_memorytrimmer.moc"
