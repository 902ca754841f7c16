#include "TestMain.h"

#include <QProcess>

#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

// The checked build looks for leaks when each program ends: a program whose many threads use a
// loaded library's thread-local variables must still end with the check done and its own status.
// LeakSanitizer's reader of that storage (in the Clang of this system) takes a block that starts
// 16 bytes into a page for the header of C libraries older than 2.25 and scans the wild range the
// next two words give; about one block in 64 starts there, so a program with many threads ended
// in "LeakSanitizer has encountered a fatal error" by chance. The checked build's options turn
// that reader off (intercept_tls_get_addr=0, cmake/Sanitizers.cmake); the blocks stay reachable
// through the C library's own table of them, so what they hold is not reported as lost.

namespace {

constexpr int kThreads = 256;
pthread_barrier_t g_ready;

void *useThreadLocals(void *touch)
{
    reinterpret_cast<long (*)()>(touch)();
    pthread_barrier_wait(&g_ready);
    pause();
    return nullptr;
}

// Its pointer is left in a frame that has returned, where the leak check does not look.
__attribute__((noinline)) void loseABlock()
{
    void *volatile lost = std::malloc(77);
    (void)lost;
}

// The child: loads the module, lets every thread take its storage, then returns from main while
// the threads still run (the leak check at exit stops and reads them all). With "lose", a block
// nothing holds any more is left for the check to find.
int runChild(const char *mode)
{
    const QByteArray module =
        (QCoreApplication::applicationDirPath() + "/libzephyrola_thread_local_module.so")
            .toLocal8Bit();
    void *library = dlopen(module.constData(), RTLD_NOW);
    void *touch = library ? dlsym(library, "zephyrolaTouchThreadLocal") : nullptr;
    if (!touch)
        return 3;
    pthread_barrier_init(&g_ready, nullptr, kThreads + 1);
    for (int i = 0; i < kThreads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, useThreadLocals, touch) != 0)
            return 4;
    }
    pthread_barrier_wait(&g_ready);
    if (qstrcmp(mode, "lose") == 0)
        loseABlock();
    return 0;
}

} // namespace

class TestLeakCheckAtExit : public QObject
{
    Q_OBJECT
private slots:
    void endsWithItsOwnStatus_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("leakReported");
        QTest::newRow("nothing lost") << "keep" << false;
        QTest::newRow("one block lost") << "lose" << true;
    }
    void endsWithItsOwnStatus()
    {
#ifndef ZEPHYROLA_SANITIZED
        QSKIP("only the checked build looks for leaks at exit");
#endif
        QFETCH(QString, mode);
        QFETCH(bool, leakReported);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--child", mode});
        QVERIFY(child.waitForFinished(zephyrola::test::kStalledMachineMs));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(!errors.contains("fatal error"), qPrintable(errors.left(2000)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2((child.exitCode() != 0) == leakReported, qPrintable(errors.left(2000)));
        // Only the block made to be lost is reported: none of the 256 held by thread storage.
        QCOMPARE(errors.count("Direct leak of"), leakReported ? 1 : 0);
        QCOMPARE(errors.contains("Direct leak of 77 byte"), leakReported);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(argv[2]);
    }
    zephyrola::test::TestHome testHome;
    QCoreApplication app(argc, argv);
    TestLeakCheckAtExit tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_leakcheckatexit.moc"
