#include "TestMain.h"

#include "../state/StateFixture.h"
#include "app/AppWiring.h"
#include "core/ArtFilter.h"
#include "core/BuiltInSystem.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

using namespace zephyrola;
using namespace zephyrola::test;

// Entering a system with the program's own game-list runner: the list is read on a worker while
// the GUI thread goes on, and the result is the same as reading it at once.
class TestAppStateEnter : public QObject
{
    Q_OBJECT

public:
    TestAppStateEnter() { m_gameLists.setMaxThreadCount(1); }

private:
    // Where the program's runner reads the lists: one thread, as the program has.
    QThreadPool m_gameLists;

    struct Harness
    {
        // filter: the art filter the state is given, if any, before the systems are read.
        explicit Harness(bool hideArt, std::shared_ptr<ArtFilter> filter = nullptr)
            : settings(makeSettings({}, hideArt)),
              state(std::make_unique<AppState>(settings.get(), library.root(),
                                               std::make_shared<FolderListingCache>()))
        {
            state->setPrefetcher([](const QList<QUrl> &) {});
            if (filter)
                state->setArtFilter(std::move(filter));
            // Titles out of letter order, art for some games only, one art file that is no image.
            library.writeTitles("MAME", {"Delta", "alpha", "Bravo", "Charlie", "Echo"});
            library.writeImage("Media/MAME/Images/Wheel/g1.png");
            library.writeImage("Media/MAME/Images/Wheel/g3.jpg");
            library.writeImage("Media/MAME/Images/Wheel/g4.png");
            library.write("Media/MAME/Images/Wheel/g0.png", "not an image");
            library.writeTitles("GCE Vectrex", {"Mine Storm"});
            state->reloadSystems();
        }

        LibraryFixture library;
        std::unique_ptr<AppSettings> settings;
        std::unique_ptr<AppState> state;
    };

    // The program's runner, with each read held until the test releases it and each answer counted
    // as it reaches the GUI thread.
    AppState::GameListRunner heldRunner(QSemaphore &release, int &delivered)
    {
        return [&release, &delivered, real = gameListRunner(m_gameLists)](
                   std::function<AppState::GameList()> read, QObject *context,
                   std::function<void(const AppState::GameList &)> done) {
            real(
                [&release, read] {
                    release.acquire();
                    return read();
                },
                context,
                [&delivered, done](const AppState::GameList &list) {
                    ++delivered;
                    done(list);
                });
        };
    }

    static QStringList gameNames(const AppState &state)
    {
        QStringList names;
        for (const Game &game : state.games())
            names.append(game.name);
        return names;
    }

private slots:
    void sameResultAsReadingAtOnce_data()
    {
        QTest::addColumn<bool>("hideArt");
        QTest::newRow("art filter on") << true;
        QTest::newRow("art filter off") << false;
    }

    void sameResultAsReadingAtOnce()
    {
        QFETCH(bool, hideArt);
        Harness direct(hideArt);
        direct.state->enterSelectedSystem();
        QVERIFY(direct.state->inGameList());

        Harness async(hideArt);
        async.state->setGameListRunner(gameListRunner(m_gameLists));
        QSignalSpy entered(async.state.get(), &AppState::systemEntered);
        async.state->enterSelectedSystem();
        QVERIFY(entered.wait(30000));
        QCOMPARE(entered.count(), 1);

        QCOMPARE(async.state->levelSystem(), direct.state->levelSystem());
        QCOMPARE(gameNames(*async.state), gameNames(*direct.state));
        QCOMPARE(async.state->gameIndex(), 0);
        QCOMPARE(async.state->wheelCount(), direct.state->wheelCount());
        for (int i = 0; i < direct.state->wheelCount(); ++i)
            QCOMPARE(async.state->wheelItems().at(i).imageURL.fileName(),
                     direct.state->wheelItems().at(i).imageURL.fileName());
        // The model the views read (filled with the list) says what the wheel holds.
        const WheelItemListModel *shown = async.state->wheelModel();
        QCOMPARE(shown->rowCount(), async.state->wheelCount());
        for (int i = 0; i < shown->rowCount(); ++i)
            QCOMPARE(shown->get(i), async.state->wheelItems().at(i));
        QCOMPARE(gameNames(*async.state), hideArt ? QStringList({"g1", "g3", "g4"})
                                                  : QStringList({"g0", "g1", "g2", "g3", "g4"}));
        // The letter jumps work on the buckets read with the list.
        async.state->jumpLetter(+1);
        QCOMPARE(async.state->gameIndex(), 1);
    }

    // While the selection rests on a system in the main menu, its wheel folder is judged in the
    // background (with the art filter on), so that entering it reads no file; a folder judged once
    // is not judged again.
    void judgedWhileResting_data()
    {
        QTest::addColumn<bool>("hideArt");
        QTest::addColumn<QString>("before"); // what the user did before resting on the system
        QTest::addColumn<int>("judgedAhead");
        QTest::addColumn<int>("readOnEntry");
        QTest::addColumn<QStringList>("games");
        const QStringList withArt = {"g1", "g3", "g4"};
        const QStringList all = {"g0", "g1", "g2", "g3", "g4"};
        QTest::newRow("filter on, after start") << true << "start" << 4 << 0 << withArt;
        QTest::newRow("filter on, back from the game list") << true << "back" << 4 << 0 << withArt;
        QTest::newRow("filter on, back from another system")
            << true << "other system" << 4 << 0 << withArt;
        QTest::newRow("filter off") << false << "start" << 0 << 0 << all;
    }
    void judgedWhileResting()
    {
        QFETCH(bool, hideArt);
        QFETCH(QString, before);
        QFETCH(int, judgedAhead);
        QFETCH(int, readOnEntry);
        QFETCH(QStringList, games);
        // Answers kept at once (the files were written just now).
        auto filter = std::make_shared<ArtFilter>(0);
        Harness h(hideArt, filter);
        QTRY_VERIFY_WITH_TIMEOUT(!h.state->judgingAhead(), 30000);
        QCOMPARE(filter->filesRead(), judgedAhead);
        if (before == "back") {
            h.state->enterSelectedSystem();
            h.state->back();
        } else if (before == "other system") {
            h.state->move(1);
            QCOMPARE(h.state->currentSystem()->name, "GCE Vectrex");
            QVERIFY(!h.state->judgingAhead());
            QTRY_VERIFY_WITH_TIMEOUT(!h.state->mediaRefreshPending(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!h.state->judgingAhead(), 30000);
            h.state->move(-1);
        }
        if (before != "start") {
            // Rested on the system again: its folder is not judged a second time.
            QTRY_VERIFY_WITH_TIMEOUT(!h.state->mediaRefreshPending(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!h.state->judgingAhead(), 30000);
            QCOMPARE(filter->filesRead(), judgedAhead);
        }
        h.state->enterSelectedSystem();
        QVERIFY(h.state->inGameList());
        QCOMPARE(gameNames(*h.state), games);
        QCOMPARE(filter->filesRead(), judgedAhead + readOnEntry);
        // Nothing is judged ahead while the selection rests in a game list.
        QVERIFY(!h.state->judgingAhead());
        QTRY_VERIFY_WITH_TIMEOUT(h.state->mediaRefreshCount() > 0, 30000);
        h.state->move(1);
        QTRY_VERIFY_WITH_TIMEOUT(!h.state->mediaRefreshPending(), 30000);
        QVERIFY(!h.state->judgingAhead());
    }

    // A state let go while its wheel folder is judged ahead leaves no work behind: the judging
    // stops and has ended by the time the state is gone, so nothing holds the filter or reads the
    // library after it (as when the program quits while resting on a system).
    void judgingAheadEndsWithTheState()
    {
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha"});
        const QString picture = library.writeImage("Media/MAME/Images/Wheel/g0.png");
        QFile bytes(picture);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        const QByteArray png = bytes.readAll();
        // Far more pictures than are judged before the state goes.
        const int pictures = 6000;
        for (int i = 1; i < pictures; ++i)
            library.write(QStringLiteral("Media/MAME/Images/Wheel/p%1.png").arg(i), png);
        auto filter = std::make_shared<ArtFilter>(0);
        const auto settings = makeSettings({}, true);
        auto state = std::make_unique<AppState>(settings.get(), library.root(),
                                                std::make_shared<FolderListingCache>());
        state->setPrefetcher([](const QList<QUrl> &) {});
        state->setArtFilter(filter);
        state->reloadSystems();
        QTRY_VERIFY_WITH_TIMEOUT(filter->filesRead() > 0, 30000);
        state.reset();
        // No task holds the filter any more, so none can judge with it.
        QCOMPARE(filter.use_count(), 1);
        qInfo("%d of %d pictures judged before the state went", filter->filesRead(), pictures);
    }

    // A long list is filtered as a short one: the wheel folder's pictures judged while it is read
    // (unlisted ones too) change nothing but the time, and no picture is judged twice. That holds
    // with a shared worker pool of one thread too (a machine with one processor).
    void longListFilteredAsShort_data()
    {
        QTest::addColumn<int>("games");
        QTest::addColumn<int>("titleLength");
        QTest::addColumn<int>("poolThreads"); // 0: as the machine has it
        QTest::newRow("short list") << 6 << 10 << 0;
        QTest::newRow("list long enough to judge while reading") << 7000 << 150 << 0;
        QTest::newRow("short list, one pool thread") << 6 << 10 << 1;
        QTest::newRow("long list, one pool thread") << 7000 << 150 << 1;
    }
    void longListFilteredAsShort()
    {
        QFETCH(int, games);
        QFETCH(int, titleLength);
        QFETCH(int, poolThreads);
        QThreadPool *shared = QThreadPool::globalInstance();
        // Restoring the pool also frees a read that waits for a thread it cannot get.
        const auto restorePool = qScopeGuard(
            [shared, count = shared->maxThreadCount()] { shared->setMaxThreadCount(count); });
        if (poolThreads > 0)
            shared->setMaxThreadCount(poolThreads);
        LibraryFixture library;
        QStringList titles;
        for (int i = 0; i < games; ++i)
            titles << QStringLiteral("Game %1 ").arg(i).leftJustified(titleLength, u'x');
        library.writeTitles("MAME", titles);
        const qint64 listBytes = QFileInfo(library.path("Databases/MAME/MAME.xml")).size();
        QCOMPARE(listBytes >= AppState::judgeWhileReadingFromBytes, games > 100);
        library.writeImage("Media/MAME/Images/Wheel/g1.png");
        library.writeImage("Media/MAME/Images/Wheel/g3.jpg");
        library.writeImage("Media/MAME/Images/Wheel/G4.PNG");
        library.write("Media/MAME/Images/Wheel/g0.png", "not an image");
        library.write("Media/MAME/Images/Wheel/g2.png", QByteArray("\x89PNG\r\n\x1A\n", 8));
        library.writeImage("Media/MAME/Images/Wheel/unlisted.png");
        library.write("Media/MAME/Images/Wheel/unlisted-broken.png", "no");
        library.write("Media/MAME/Images/Wheel/readme.txt", "text");
        const int pictures = 7;
        // Answers kept at once (the files were written just now).
        ArtFilter filter(0);
        const HyperSpinLibrary lookups(library.root(), std::make_shared<FolderListingCache>());
        // Read on a thread of the test's own, as the program reads on a worker of its own.
        QThreadPool reader;
        QFuture<AppState::GameList> reading = QtConcurrent::run(
            &reader, [&] { return AppState::readGameList(lookups, "MAME", &filter); });
        QTRY_VERIFY_WITH_TIMEOUT(reading.isFinished(), 60000);
        const AppState::GameList list = reading.result();
        QStringList names;
        for (const Game &game : list.games)
            names << game.name;
        QCOMPARE(names, QStringList({"g1", "g3", "g4"}));
        QCOMPARE(list.wheelItems.size(), 3);
        QCOMPARE(list.wheelItems.at(2).imageURL.fileName(), QStringLiteral("G4.PNG"));
        QVERIFY2(filter.filesRead() >= 5 && filter.filesRead() <= pictures,
                 qPrintable(QString::number(filter.filesRead())));
    }

    // The program's runner reads on the pool it is given (here one thread that stays), and
    // answers on the GUI thread.
    void runnerReadsOnItsPool()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        QThread *const poolThread =
            QtConcurrent::run(&pool, [] { return QThread::currentThread(); }).result();
        QThread *readThread = nullptr;
        QThread *answerThread = nullptr;
        QObject context;
        gameListRunner(pool)(
            [&readThread] {
                readThread = QThread::currentThread();
                return AppState::GameList();
            },
            &context,
            [&answerThread](const AppState::GameList &) {
                answerThread = QThread::currentThread();
            });
        QTRY_VERIFY_WITH_TIMEOUT(answerThread, 30000);
        QCOMPARE(readThread, poolThread);
        QCOMPARE(answerThread, QThread::currentThread());
    }

    // While the list is being read the GUI thread keeps working, and nothing changes on screen.
    void guiThreadGoesOnWhileReading()
    {
        Harness h(false);
        QSemaphore release;
        int delivered = 0;
        h.state->setGameListRunner(heldRunner(release, delivered));
        // A failed check must not leave the shared worker waiting for good.
        const auto unblock = qScopeGuard([&release] { release.release(8); });
        QSignalSpy entered(h.state.get(), &AppState::systemEntered);
        h.state->enterSelectedSystem();
        QVERIFY(!h.state->inGameList());
        QCOMPARE(h.state->wheelCount(), h.state->systemCount());
        QCoreApplication::processEvents();
        QCOMPARE(entered.count(), 0);
        QCOMPARE(delivered, 0);
        release.release();
        QVERIFY(entered.wait(30000));
        QVERIFY(h.state->inGameList());
    }

    // A list that answers after the user has gone elsewhere is dropped.
    void staleListIsDropped_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("moved to another system and entered it") << "move";
        QTest::newRow("went back") << "back";
        QTest::newRow("systems reloaded") << "reload";
    }

    void staleListIsDropped()
    {
        QFETCH(QString, meanwhile);
        Harness h(false);
        QSemaphore release;
        int delivered = 0;
        h.state->setGameListRunner(heldRunner(release, delivered));
        // A failed check must not leave the shared worker waiting for good.
        const auto unblock = qScopeGuard([&release] { release.release(8); });
        QSignalSpy entered(h.state.get(), &AppState::systemEntered);
        h.state->enterSelectedSystem(); // MAME, held back
        if (meanwhile == "move") {
            h.state->move(1);
            QCOMPARE(h.state->currentSystem()->name, "GCE Vectrex");
            h.state->enterSelectedSystem();
            release.release(2);
            QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, 30000);
            QCOMPARE(h.state->levelSystem(), "GCE Vectrex");
            QCOMPARE(gameNames(*h.state), QStringList({"g0"}));
        } else {
            if (meanwhile == "back")
                h.state->back();
            else
                h.state->reloadSystems();
            // A second read, of the same system, is the one that counts; the first is dropped.
            h.state->enterSelectedSystem();
            release.release(2);
            QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, 30000);
            QCOMPARE(h.state->levelSystem(), "MAME");
        }
        QCOMPARE(entered.count(), 1);
    }
};

ZEPHYROLA_TEST_MAIN(TestAppStateEnter)
#include "tst_appstate_enter.moc"
