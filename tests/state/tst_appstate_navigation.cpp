/*
 * Qt Test cases that drive AppState through its public navigation calls and check the indices,
 * levels, wheel items, signals and media-refresh counts that result. Each case builds a Harness: a
 * LibraryFixture on disk, settings built from a set of disabled systems and an art-hiding flag,
 * and an AppState whose wheel-art prefetches are recorded in a list instead of decoded. Most cases
 * are table-driven, with each `_data` slot supplying rows and its partner slot replaying them.
 * Cases that need a loaded list first call reloadSystems, or enterArcade for a game list, and then
 * step with move before the call under test. Timing cases rely on the media refresh being deferred
 * to the event loop, so they spin it with the QTRY macros or qWait.
 */
#include "TestMain.h"

#include "StateFixture.h"
#include "core/BuiltInSystem.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Key whose titles enterArcade writes; it must be the first built-in system, because enterArcade
// enters whatever is selected right after a reload, which is index 0.
const QString arcade = QStringLiteral("MAME");

// Keys of every built-in system in BuiltInSystem::all() order, which is the main-menu order when
// nothing is disabled.
QStringList allKeys()
{
    QStringList keys;
    for (const BuiltInSystem &row : BuiltInSystem::all())
        keys.append(row.key);
    return keys;
}

// Wheel item ids in display order: system keys on the main menu, game names inside a game list.
QStringList wheelIds(const AppState &state)
{
    QStringList ids;
    for (const WheelItemModel &item : state.wheelItems())
        ids.append(item.id);
    return ids;
}

// One state over its own library and preferences, with wheel-art prefetches recorded instead of
// decoded.
struct Harness
{
    // Members are built in declaration order, not initializer order, so library exists before
    // library.root() is read and settings before settings.get() is passed; destruction runs the
    // other way, so state goes before the settings and library it uses.
    explicit Harness(const QSet<QString> &disabled = {}, bool hideArt = false)
        : settings(makeSettings(disabled, hideArt)),
          state(std::make_unique<AppState>(settings.get(), library.root(),
                                           std::make_shared<FolderListingCache>()))
    {
        // The lambda captures this, so each prefetch call appends one URL list to this harness's
        // record; artFilter replaces this prefetcher with its own.
        state->setPrefetcher([this](const QList<QUrl> &urls) { prefetched.append(urls); });
    }

    // Main menu with the first system (the arcade list) entered, holding these titles.
    void enterArcade(const QStringList &titles)
    {
        // Titles go to disk before the reload so the reload sees them; entering then lands on
        // index 0, the arcade list.
        library.writeTitles(arcade, titles);
        state->reloadSystems();
        state->enterSelectedSystem();
    }

    LibraryFixture library;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    // One entry per prefetch call, each holding the URL list passed to it. jumpLetter expects
    // exactly one per jump, and prefetchWindow reads the last.
    QList<QList<QUrl>> prefetched;
};

// Three letter runs: A at 0–1, B at 2–4 and C at 5. The jump and alphabet rows below are written
// against these positions.
QStringList aabbbc()
{
    return {"Alpha", "Apple", "Bravo", "Beta", "Bingo", "Charlie"};
}

} // namespace

class TestAppStateNavigation : public QObject
{
    Q_OBJECT

private slots:
    void createdEmpty();
    void loadSystemsIsDeferred();
    void writeOrder_data();
    void writeOrder();
    void move_data();
    void move();
    void reloadKeepsSelectionByPosition_data();
    void reloadKeepsSelectionByPosition();
    void reloadInGameListReturnsToMenu();
    void enterAndBack_data();
    void enterAndBack();
    void jumpLetter_data();
    void jumpLetter();
    void jumpLetterOnMainMenuMoves();
    void alphabetMenu_data();
    void alphabetMenu();
    void alphabetModeEndsWhenListsChange_data();
    void alphabetModeEndsWhenListsChange();
    void letterKey_data();
    void letterKey();
    void wheelArt_data();
    void wheelArt();
    void artFilter_data();
    void artFilter();
    void prefetchWindow_data();
    void prefetchWindow();
    void debounce_data();
    void debounce();
};

// A new state loads nothing by itself: no systems, an empty wheel and no media refresh until a
// load or reload is asked for.
void TestAppStateNavigation::createdEmpty()
{
    Harness h;
    QVERIFY(h.state->level().isMainMenu());
    QCOMPARE(h.state->systemCount(), 0);
    QCOMPARE(h.state->wheelCount(), 0);
    QCOMPARE(h.state->mediaRefreshCount(), 0);
    QVERIFY(!h.state->currentSystem());
    QVERIFY(!h.state->currentGame());
}

// loadSystems returns before any system is loaded; QTRY_COMPARE spins the event loop until all six
// appear, and that load causes exactly one media refresh.
void TestAppStateNavigation::loadSystemsIsDeferred()
{
    Harness h;
    h.state->loadSystems();
    QCOMPARE(h.state->systemCount(), 0);
    QTRY_COMPARE(h.state->systemCount(), 6);
    QCOMPARE(h.state->mediaRefreshCount(), 1);
}

void TestAppStateNavigation::writeOrder_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("order");

    // Expected first-emission order per operation; back writes the level before clearing the
    // games, unlike reload and enter.
    QTest::newRow("reload") << "reload"
                            << QStringList{"systems", "systemIndex", "level", "wheel", "media"};
    QTest::newRow("enter") << "enter"
                           << QStringList{"games", "gameIndex", "level", "wheel", "media"};
    QTest::newRow("back") << "back" << QStringList{"level", "games", "wheel", "media"};
    QTest::newRow("move") << "move" << QStringList{"gameIndex", "navPulse"};
}

// Views redraw as each field is written, so the order of the writes is part of the behaviour.
void TestAppStateNavigation::writeOrder()
{
    QFETCH(QString, op);
    QFETCH(QStringList, order);

    Harness h;
    h.library.writeTitles(arcade, {"One", "Two"});
    h.state->reloadSystems();
    if (op != "reload" && op != "enter")
        h.state->enterSelectedSystem();
    QStringList seen;
    // Each recorder appends its name only when it differs from the last entry, so a signal emitted
    // several times in a row counts once and the list shows order, not number of emissions.
    const auto record = [&seen](const char *name) {
        return [&seen, name] {
            if (seen.isEmpty() || seen.last() != QLatin1String(name))
                seen.append(QLatin1String(name));
        };
    };
    AppState *s = h.state.get();
    connect(s, &AppState::systemsChanged, this, record("systems"));
    connect(s, &AppState::systemIndexChanged, this, record("systemIndex"));
    connect(s, &AppState::gamesChanged, this, record("games"));
    connect(s, &AppState::gameIndexChanged, this, record("gameIndex"));
    connect(s, &AppState::levelChanged, this, record("level"));
    connect(s, &AppState::wheelItemsChanged, this, record("wheel"));
    connect(s, &AppState::navPulseChanged, this, record("navPulse"));
    connect(s, &AppState::mediaRefreshed, this, record("media"));
    // Signals are connected only after the setup, so nothing emitted during the harness
    // preparation is recorded.
    if (op == "reload")
        s->reloadSystems();
    else if (op == "enter")
        s->enterSelectedSystem();
    else if (op == "back")
        s->back();
    else
        s->move(1);
    QCOMPARE(seen, order);
}

void TestAppStateNavigation::move_data()
{
    // counted means the move took effect as a navigation step: navPulse rises by one,
    // selectedIndexChanged is emitted, lastNavDir takes the step and a media refresh is scheduled.
    QTest::addColumn<bool>("inGames");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("counted");

    // Moves wrap in both directions; for example, with 6 systems, index 5 plus 1 gives 0 and index
    // 0 minus 1 gives 5.
    QTest::newRow("menu down on last wraps to first") << false << 6 << 5 << 1 << 0 << true;
    QTest::newRow("menu up on first wraps to last") << false << 6 << 0 << -1 << 5 << true;
    QTest::newRow("menu down in the middle") << false << 6 << 2 << 1 << 3 << true;
    QTest::newRow("menu up in the middle") << false << 6 << 2 << -1 << 1 << true;
    // A single item still counts as a move, with signal, pulse and refresh, even though the index
    // stays at 0; only an empty list leaves everything untouched.
    QTest::newRow("menu one system keeps index") << false << 1 << 0 << 1 << 0 << true;
    QTest::newRow("menu no systems changes nothing") << false << 0 << 0 << 1 << 0 << false;
    QTest::newRow("games down on last wraps to first") << true << 4 << 3 << 1 << 0 << true;
    QTest::newRow("games up on first wraps to last") << true << 4 << 0 << -1 << 3 << true;
    QTest::newRow("games one game keeps index") << true << 1 << 0 << -1 << 0 << true;
    QTest::newRow("games empty list changes nothing") << true << 0 << 0 << 1 << 0 << false;
}

void TestAppStateNavigation::move()
{
    QFETCH(bool, inGames);
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(int, step);
    QFETCH(int, expected);
    QFETCH(bool, counted);

    // On the menu, every key from position count onward is disabled, leaving exactly count
    // systems; count 0 disables them all.
    QSet<QString> disabled;
    if (!inGames) {
        const QStringList keys = allKeys();
        for (int i = count; i < keys.size(); ++i)
            disabled.insert(keys.at(i));
    }
    Harness h(disabled);
    if (inGames) {
        QStringList titles;
        for (int i = 0; i < count; ++i)
            titles.append(QStringLiteral("Game %1").arg(i));
        h.enterArcade(titles);
        QCOMPARE(h.state->gameCount(), count);
    } else {
        h.state->reloadSystems();
        QCOMPARE(h.state->systemCount(), count);
    }
    // start is always below count, so these setup moves never wrap.
    for (int i = 0; i < start; ++i)
        h.state->move(1);
    QCOMPARE(h.state->selectedIndex(), start);

    // Pulse and refresh count are taken after the setup moves, so only the move under test is
    // measured.
    const int pulse = h.state->navPulse();
    const int refreshes = h.state->mediaRefreshCount();
    QSignalSpy indexSpy(h.state.get(), &AppState::selectedIndexChanged);
    h.state->move(step);

    QCOMPARE(h.state->selectedIndex(), expected);
    // selectedIndex follows gameIndex inside a list and systemIndex on the main menu.
    QCOMPARE(inGames ? h.state->gameIndex() : h.state->systemIndex(), expected);
    QCOMPARE(h.state->navPulse(), pulse + (counted ? 1 : 0));
    QCOMPARE(indexSpy.isEmpty(), !counted);
    if (counted)
        QCOMPARE(h.state->lastNavDir(), step);
    QCOMPARE(h.state->mediaRefreshPending(), counted);
    // The refresh is deferred, never run inside the move.
    QCOMPARE(h.state->mediaRefreshCount(), refreshes);
}

void TestAppStateNavigation::reloadKeepsSelectionByPosition_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("disable");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("keys");

    // Order here is MAME, Vectrex, NeoGeo, NES, SNES, SMS. The selection keeps its position and is
    // clamped to the new last index: index 5 among five systems becomes 4, and an empty list gives
    // 0.
    QTest::newRow("third selected, second disabled")
        << 2 << QStringList{"Vectrex"} << 2 << QStringList{"MAME", "NeoGeo", "NES", "SNES", "SMS"};
    QTest::newRow("sixth selected, first disabled")
        << 5 << QStringList{"MAME"} << 4 << QStringList{"Vectrex", "NeoGeo", "NES", "SNES", "SMS"};
    QTest::newRow("sixth selected, itself disabled")
        << 5 << QStringList{"SMS"} << 4 << QStringList{"MAME", "Vectrex", "NeoGeo", "NES", "SNES"};
    QTest::newRow("nothing disabled keeps selection") << 3 << QStringList{} << 3 << allKeys();
    QTest::newRow("all disabled") << 3 << allKeys() << 0 << QStringList{};
}

void TestAppStateNavigation::reloadKeepsSelectionByPosition()
{
    QFETCH(int, start);
    QFETCH(QStringList, disable);
    QFETCH(int, expected);
    QFETCH(QStringList, keys);

    Harness h;
    h.state->reloadSystems();
    for (int i = 0; i < start; ++i)
        h.state->move(1);
    // Disabling goes through the settings only; the state sees the change at the next
    // reloadSystems.
    for (const QString &key : disable)
        h.settings->setSystem(key, false);
    const int refreshes = h.state->mediaRefreshCount();
    h.state->reloadSystems();

    QCOMPARE(h.state->systemIndex(), expected);
    QVERIFY(h.state->level().isMainMenu());
    QStringList ids;
    QStringList titles;
    for (const GameSystem &system : h.state->systems())
        ids.append(system.key);
    QCOMPARE(ids, keys);
    QCOMPARE(wheelIds(*h.state), keys);
    for (const WheelItemModel &item : h.state->wheelItems())
        titles.append(item.title);
    // Each system's wheel title is its built-in display name.
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(titles.at(i), BuiltInSystem::find(keys.at(i))->displayName);
    // A reload refreshes the media at once.
    QCOMPARE(h.state->mediaRefreshCount(), refreshes + 1);
    // currentSystem is null exactly when no system is enabled.
    QCOMPARE(bool(h.state->currentSystem()), !keys.isEmpty());
}

// Unlike back, a reload from inside a game list returns to the main menu but keeps the loaded
// games and the game index of 1.
void TestAppStateNavigation::reloadInGameListReturnsToMenu()
{
    Harness h;
    h.enterArcade({"Galaga", "Pac-Man", "Xevious"});
    h.state->move(1);
    QVERIFY(h.state->level().isGameList());
    const QList<Game> games = h.state->games();
    h.state->reloadSystems();
    QVERIFY(h.state->level().isMainMenu());
    QCOMPARE(h.state->games(), games);
    QCOMPARE(h.state->gameIndex(), 1);
    QCOMPARE(wheelIds(*h.state), allKeys());
}

void TestAppStateNavigation::enterAndBack_data()
{
    QTest::addColumn<int>("systemIndex");
    QTest::addColumn<QString>("hyperspinName");

    // One row per built-in system, named by its display name; hyperspinName is both the name of
    // the list to write and the name that the game-list level carries.
    for (int i = 0; i < BuiltInSystem::all().size(); ++i) {
        const BuiltInSystem &row = BuiltInSystem::all().at(i);
        QTest::newRow(qPrintable(row.displayName)) << i << row.hyperspinName;
    }
}

void TestAppStateNavigation::enterAndBack()
{
    QFETCH(int, systemIndex);
    QFETCH(QString, hyperspinName);

    Harness h;
    // The third entry has an empty title; the wheel then shows its name, "three", as the title.
    h.library.writeGameList(hyperspinName, {{"one", "First"}, {"two", "Second"}, {"three", ""}});
    h.state->reloadSystems();
    for (int i = 0; i < systemIndex; ++i)
        h.state->move(1);

    h.state->enterSelectedSystem();
    QCOMPARE(h.state->level(), NavLevel::gameList(hyperspinName));
    QCOMPARE(h.state->systemIndex(), systemIndex);
    QCOMPARE(h.state->currentSystem()->name, hyperspinName);
    QCOMPARE(h.state->gameIndex(), 0);
    QCOMPARE(wheelIds(*h.state), (QStringList{"one", "two", "three"}));
    QCOMPARE(h.state->wheelItems().at(2).title, QStringLiteral("three"));
    QCOMPARE(h.state->currentGame()->name, QStringLiteral("one"));

    h.state->move(1);
    h.state->move(1);
    QCOMPARE(h.state->selectedIndex(), 2);

    // Back clears the games and returns to the system that was entered, with the wheel showing
    // systems again.
    h.state->back();
    QVERIFY(h.state->level().isMainMenu());
    QVERIFY(h.state->games().isEmpty());
    QCOMPARE(h.state->selectedIndex(), systemIndex);
    QCOMPARE(h.state->currentSystem()->name, hyperspinName);
    QCOMPARE(wheelIds(*h.state), allKeys());

    // Entering again reloads the list and starts at its first game.
    h.state->enterSelectedSystem();
    QCOMPARE(h.state->gameIndex(), 0);
    QCOMPARE(h.state->gameCount(), 3);

    // Back on the main menu does nothing.
    h.state->back();
    // The first back leaves the list and may refresh the media, so the count is taken only after
    // it; the second back, already on the main menu, must not refresh.
    const int refreshes = h.state->mediaRefreshCount();
    h.state->back();
    QCOMPARE(h.state->mediaRefreshCount(), refreshes);
}

void TestAppStateNavigation::jumpLetter_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("expected");

    // Forward goes to the start of the next run; backward goes to the start of the current run, or
    // to the previous run's start when already there. On the first or last run the index stays:
    // from 3 backward gives 2, and from 2 backward gives 0.
    QTest::newRow("AABBBC forward from fourth selects sixth") << aabbbc() << 3 << 1 << 5;
    QTest::newRow("AABBBC backward from fourth selects third") << aabbbc() << 3 << -1 << 2;
    QTest::newRow("AABBBC backward from third selects first") << aabbbc() << 2 << -1 << 0;
    QTest::newRow("AABBBC backward on first stays") << aabbbc() << 0 << -1 << 0;
    QTest::newRow("AABBBC forward on sixth stays") << aabbbc() << 5 << 1 << 5;
    QTest::newRow("AABBBC forward from first selects third") << aabbbc() << 0 << 1 << 2;
    QTest::newRow("AABBBC backward from sixth selects third") << aabbbc() << 5 << -1 << 2;

    // Digits and symbols share one run, and " zork" and "Zaxxon" share another, so from 0 forward
    // the next run starts at 3.
    const QStringList symbols{"1942", "2020 Super Baseball", "@Home", " zork", "Zaxxon", "Ms. Pac"};
    QTest::newRow("digits and symbols are one run") << symbols << 0 << 1 << 3;
    QTest::newRow("back from a letter to the symbol run") << symbols << 3 << -1 << 0;
    QTest::newRow("leading space folds into the letter run") << symbols << 3 << 1 << 5;
    QTest::newRow("forward inside the symbol run") << symbols << 1 << 1 << 3;

    // Runs are adjacent entries with the same key, so the two A titles form two runs around B, and
    // lower-case "arkanoid" still counts as A.
    const QStringList aba{"Asteroids", "Berzerk", "arkanoid"};
    QTest::newRow("ABA forward from B reaches the second A run") << aba << 1 << 1 << 2;
    QTest::newRow("ABA backward from the second A run") << aba << 2 << -1 << 1;
    QTest::newRow("ABA forward on the last run stays") << aba << 2 << 1 << 2;
    // Any positive step jumps forward, while zero or a negative step jumps backward.
    QTest::newRow("step above one is forward") << aba << 0 << 5 << 1;
    QTest::newRow("step zero is backward") << aba << 2 << 0 << 1;
    QTest::newRow("one game stays") << QStringList{"Solo"} << 0 << 1 << 0;
}

void TestAppStateNavigation::jumpLetter()
{
    QFETCH(QStringList, titles);
    QFETCH(int, start);
    QFETCH(int, direction);
    QFETCH(int, expected);

    Harness h;
    h.enterArcade(titles);
    for (int i = 0; i < start; ++i)
        h.state->move(1);
    // The prefetch record is cleared so that the check below counts only the jump's own prefetch
    // call.
    const int pulse = h.state->navPulse();
    h.prefetched.clear();
    h.state->jumpLetter(direction);
    QCOMPARE(h.state->gameIndex(), expected);
    // Jumps are not counted as moves, but prefetch and schedule the refresh even when staying.
    QCOMPARE(h.state->navPulse(), pulse);
    QCOMPARE(h.prefetched.size(), 1);
    QVERIFY(h.state->mediaRefreshPending());
}

void TestAppStateNavigation::jumpLetterOnMainMenuMoves()
{
    // On the main menu jumpLetter acts as a counted move: -1 from index 0 wraps to 5 and bumps
    // navPulse to 1, and +1 wraps back to 0.
    Harness h;
    h.state->reloadSystems();
    h.state->jumpLetter(-1);
    QCOMPARE(h.state->systemIndex(), 5);
    QCOMPARE(h.state->navPulse(), 1);
    h.state->jumpLetter(1);
    QCOMPARE(h.state->systemIndex(), 0);

    // In an empty game list a jump changes nothing and, unlike a jump that stays put in a
    // non-empty list, schedules no refresh.
    Harness empty;
    empty.enterArcade({});
    QVERIFY(empty.state->level().isGameList());
    empty.state->jumpLetter(1);
    QCOMPARE(empty.state->gameIndex(), 0);
    QVERIFY(!empty.state->mediaRefreshPending());
}

void TestAppStateNavigation::alphabetMenu_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("start");
    // ops are replayed in order: open, confirm, close (alphabet mode off), menu (back), or a
    // signed number passed to moveLetter; gameIndex is only checked while still in a game list.
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("letters");
    QTest::addColumn<int>("letterIndex");
    QTest::addColumn<int>("gameIndex");
    QTest::addColumn<bool>("mode");

    const QStringList aba{"Asteroids", "Berzerk", "arkanoid"};
    // Letters are distinct and listed in first-seen order, so ABA gives A and B only, and game 2
    // ("arkanoid") opens on A at index 0.
    QTest::newRow("ABA lists A once, in first-seen order")
        << aba << 2 << QStringList{"open"} << QStringList{"A", "B"} << 0 << 2 << true;
    QTest::newRow("ABA confirming A selects the first game")
        << aba << 2 << QStringList{"open", "confirm"} << QStringList{"A", "B"} << 0 << 0 << false;
    QTest::newRow("open marks the selected game's letter")
        << aabbbc() << 3 << QStringList{"open"} << QStringList{"A", "B", "C"} << 1 << 3 << true;
    // moveLetter wraps over the letters and moves only the letter mark; the game stays at 5 until
    // a confirm.
    QTest::newRow("move past the last letter wraps to the first")
        << aabbbc() << 5 << QStringList{"open", "+1"} << QStringList{"A", "B", "C"} << 0 << 5
        << true;
    QTest::newRow("move before the first letter wraps to the last")
        << aabbbc() << 0 << QStringList{"open", "-1", "confirm"} << QStringList{"A", "B", "C"} << 2
        << 5 << false;
    // Confirm picks the first game with that letter: from Charlie, -1 marks B and confirming
    // selects Bravo at 2.
    QTest::newRow("confirm jumps to the first game of the letter")
        << aabbbc() << 5 << QStringList{"open", "-1", "confirm"} << QStringList{"A", "B", "C"} << 1
        << 2 << false;
    // Turning the mode off directly leaves the letter mark at C but the game at 3.
    QTest::newRow("closing by the screen keeps the selection")
        << aabbbc() << 3 << QStringList{"open", "+1", "close"} << QStringList{"A", "B", "C"} << 2
        << 3 << false;
    // Letters are taken from letterKey, so 1942 and @x share #, and é gives its own accented
    // capital.
    QTest::newRow("symbols and accents are their own letters")
        << QStringList{"1942", "\u00e9lan", "Zoo", "@x"} << 0
        << QStringList{"open", "+1", "confirm"} << QStringList{"#", "\u00c9", "Z"} << 1 << 1
        << false;
    QTest::newRow("open on the main menu does nothing")
        << aabbbc() << 0 << QStringList{"menu", "open"} << QStringList{} << 0 << 0 << false;
    QTest::newRow("open on an empty list does nothing")
        << QStringList{} << 0 << QStringList{"open", "+1", "confirm"} << QStringList{} << 0 << 0
        << false;
}

void TestAppStateNavigation::alphabetMenu()
{
    QFETCH(QStringList, titles);
    QFETCH(int, start);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, letters);
    QFETCH(int, letterIndex);
    QFETCH(int, gameIndex);
    QFETCH(bool, mode);

    Harness h;
    h.enterArcade(titles);
    for (int i = 0; i < start; ++i)
        h.state->move(1);
    for (const QString &op : ops) {
        if (op == "open")
            h.state->openAlphabetMenu();
        else if (op == "confirm")
            h.state->confirmLetter();
        else if (op == "close")
            h.state->setAlphabetMode(false);
        else if (op == "menu")
            h.state->back();
        else
            h.state->moveLetter(op.toInt());
    }
    QCOMPARE(h.state->availableLetters(), letters);
    QCOMPARE(h.state->letterIndex(), letterIndex);
    // The "menu" row ends on the main menu, where the game index is not checked.
    if (h.state->level().isGameList())
        QCOMPARE(h.state->gameIndex(), gameIndex);
    QCOMPARE(h.state->alphabetMode(), mode);
}

void TestAppStateNavigation::alphabetModeEndsWhenListsChange_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("reloading the systems") << "reload";
    QTest::newRow("going back to the main menu") << "back";
    QTest::newRow("entering the system again") << "enter";
}

// Reloading, going back and entering again each end alphabet mode, and each emits
// alphabetModeChanged exactly once.
void TestAppStateNavigation::alphabetModeEndsWhenListsChange()
{
    QFETCH(QString, op);
    Harness h;
    h.enterArcade(aabbbc());
    h.state->openAlphabetMenu();
    QVERIFY(h.state->alphabetMode());
    QSignalSpy spy(h.state.get(), &AppState::alphabetModeChanged);
    if (op == "reload")
        h.state->reloadSystems();
    else if (op == "back")
        h.state->back();
    else
        h.state->enterSelectedSystem();
    QVERIFY(!h.state->alphabetMode());
    QCOMPARE(spy.count(), 1);
}

void TestAppStateNavigation::letterKey_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("bucket");

    // letterKey upper-cases the first character after leading spaces, tabs and no-break spaces; a
    // line break is not skipped, so it gives #.
    QTest::newRow("plain capital") << "Galaga"
                                   << "G";
    QTest::newRow("lower case") << "galaga"
                                << "G";
    QTest::newRow("leading spaces before lower-case z") << "   zaxxon"
                                                        << "Z";
    QTest::newRow("leading tab") << "\tpong"
                                 << "P";
    QTest::newRow("leading no-break space") << "\u00a0\u2003qix"
                                            << "Q";
    // Digits, symbols, empty or blank titles, emoji, a leading combining mark, unpaired surrogates
    // and NUL all map to "#".
    QTest::newRow("digit") << "1942"
                           << "#";
    QTest::newRow("symbol") << "@Home"
                            << "#";
    QTest::newRow("empty") << ""
                           << "#";
    QTest::newRow("only spaces") << "   "
                                 << "#";
    QTest::newRow("line break first") << "\nPac-Man"
                                      << "#";
    QTest::newRow("precomposed accent") << "\u00e9lan"
                                        << "\u00c9";
    // Combining marks stay attached to the letter before them and are kept in the key.
    QTest::newRow("combining accent stays with its letter") << "e\u0301lan"
                                                            << "E\u0301";
    QTest::newRow("two combining marks") << "a\u0308\u0301x"
                                         << "A\u0308\u0301";
    QTest::newRow("combining mark alone first") << "\u0301abc"
                                                << "#";
    // Upper-casing is a full mapping, so sharp s gives two letters, and supplementary-plane
    // letters are upper-cased as one character.
    QTest::newRow("sharp s upper-cases to two letters") << "\u00dfen"
                                                        << "SS";
    QTest::newRow("greek") << "\u03c9mega"
                           << "\u03a9";
    QTest::newRow("cyrillic") << "\u0436uk"
                              << "\u0416";
    QTest::newRow("ideograph") << "\u65e5\u672c"
                               << "\u65e5";
    QTest::newRow("emoji") << "\U0001F3AE Party"
                           << "#";
    QTest::newRow("emoji with skin tone") << "\U0001F44D\U0001F3FD ok"
                                          << "#";
    QTest::newRow("flag emoji") << "\U0001F1EF\U0001F1F5 game"
                                << "#";
    QTest::newRow("supplementary-plane letter") << "\U00010428x"
                                                << "\U00010400";
    QTest::newRow("roman numeral letter") << "\u217bth"
                                          << "\u216b";
    QTest::newRow("unpaired high surrogate") << QString(QChar(0xd83c)) + "abc"
                                             << "#";
    QTest::newRow("unpaired low surrogate") << QString(QChar(0xdfae)) << "#";
    QTest::newRow("NUL first") << QString(QChar(0)) + "abc"
                               << "#";
}

void TestAppStateNavigation::letterKey()
{
    QFETCH(QString, title);
    QFETCH(QString, bucket);
    // letterKey is static, so it is checked without a state.
    QCOMPARE(AppState::letterKey(title), bucket);
}

void TestAppStateNavigation::wheelArt_data()
{
    QTest::addColumn<bool>("inGames");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");

    // Lookup prefers png, then jpg, then jpeg, finds capitalised extensions, and gives an empty
    // URL when there is no file.
    QTest::newRow("menu png beats jpg") << false << QStringList{"jpg", "png"} << "png";
    QTest::newRow("menu only jpeg") << false << QStringList{"jpeg"} << "jpeg";
    QTest::newRow("menu none") << false << QStringList{} << "";
    QTest::newRow("games png beats jpg") << true << QStringList{"jpg", "png"} << "png";
    QTest::newRow("games jpg beats jpeg") << true << QStringList{"jpeg", "jpg"} << "jpg";
    QTest::newRow("games only jpeg") << true << QStringList{"jpeg"} << "jpeg";
    QTest::newRow("games capital extension found") << true << QStringList{"PNG"} << "PNG";
    QTest::newRow("menu capital extension found") << false << QStringList{"JPG"} << "JPG";
    QTest::newRow("games none") << true << QStringList{} << "";
}

void TestAppStateNavigation::wheelArt()
{
    QFETCH(bool, inGames);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);

    Harness h;
    // The second entry gets the files; its neighbours have none.
    const QString folder = inGames ? QStringLiteral("Media/MAME/Images/Wheel/")
                                   : QStringLiteral("Media/Main Menu/Images/Wheel/");
    // Game art is named after the game id (g1 is the second game); menu art for the second system
    // uses the name shown here.
    const QString base = inGames ? QStringLiteral("g1") : QStringLiteral("GCE Vectrex");
    // Images are written before the reload or entry so that the wheel is built with them present.
    for (const QString &ext : files)
        h.library.writeImage(folder + base + "." + ext);
    if (inGames)
        h.enterArcade({"Zero", "One", "Two"});
    else
        h.state->reloadSystems();

    const QUrl want = expected.isEmpty()
                          ? QUrl()
                          : LibraryFixture::url(h.library.path(folder + base + "." + expected));
    QCOMPARE(h.state->wheelItems().at(1).imageURL, want);
    // The first entry has no art, so its URL stays empty and does not take a neighbour's file.
    QCOMPARE(h.state->wheelItems().at(0).imageURL, QUrl());
    QCOMPARE(h.state->wheelModel()->get(1).imageURL, want);
    QCOMPARE(h.state->wheelModel()->get(1).title,
             inGames ? QStringLiteral("One") : QStringLiteral("Vectrex"));
    // get with an index past the end returns an item with an empty id, not an error.
    QVERIFY(h.state->wheelModel()->get(99).id.isEmpty());
    QCOMPARE(h.state->wheelModel()->rowCount(), h.state->wheelCount());
}

void TestAppStateNavigation::artFilter_data()
{
    QTest::addColumn<QString>("kind");
    // filter is passed as the harness's hideArt flag; listed says whether g1 stays in the game
    // list.
    QTest::addColumn<bool>("filter");
    QTest::addColumn<bool>("listed");

    // With the filter on, only games whose wheel art exists and reads as a valid image are kept;
    // with it off, g1 is listed even with bad or missing art.
    QTest::newRow("filter on, png") << "png" << true << true;
    QTest::newRow("filter on, jpeg in a .jpg") << "jpg" << true << true;
    QTest::newRow("filter on, text in a .png") << "text" << true << false;
    QTest::newRow("filter on, empty .png") << "empty" << true << false;
    QTest::newRow("filter on, png cut inside its header") << "cut header" << true << false;
    QTest::newRow("filter on, png with zero size") << "zero size" << true << false;
    QTest::newRow("filter on, folder named like the art") << "folder" << true << false;
    QTest::newRow("filter on, no file") << "missing" << true << false;
    QTest::newRow("filter off, text in a .png") << "text" << false << true;
    QTest::newRow("filter off, no file") << "missing" << false << true;
}

void TestAppStateNavigation::artFilter()
{
    QFETCH(QString, kind);
    QFETCH(bool, filter);
    QFETCH(bool, listed);

    Harness h({}, filter);
    const QString wheel = QStringLiteral("Media/MAME/Images/Wheel/");
    // g0 and g2 always have good art; g1 is the case under test.
    h.library.writeImage(wheel + "g0.png");
    h.library.writeImage(wheel + "g2.png");
    QString file;
    if (kind == "png") {
        file = h.library.writeImage(wheel + "g1.png");
    } else if (kind == "jpg") {
        file = h.library.writeImage(wheel + "g1.jpg");
    } else if (kind == "text") {
        file = h.library.write(wheel + "g1.png", "not an image at all\n");
    } else if (kind == "empty") {
        file = h.library.write(wheel + "g1.png", {});
    } else if (kind == "cut header") {
        // Only the first 20 bytes of a valid PNG are kept, so the file ends inside its header.
        QFile png(h.library.writeImage(wheel + "g1.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        const QByteArray head = png.read(20);
        png.close();
        file = h.library.write(wheel + "g1.png", head);
    } else if (kind == "zero size") {
        QFile png(h.library.writeImage(wheel + "g1.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QByteArray bytes = png.readAll();
        png.close();
        // IHDR width at offset 16: zero it (the checksum no longer matches either).
        bytes.replace(16, 4, QByteArray(4, '\0'));
        file = h.library.write(wheel + "g1.png", bytes);
    } else if (kind == "folder") {
        file = h.library.path(wheel + "g1.png");
        QVERIFY(QDir().mkpath(file));
    }

    // Wheel art reaches a picture cache only through the prefetch, as the program wires it.
    ImageCache cache;
    // Set before enterArcade so the entry's prefetch reaches the cache; the lambda holds h and
    // cache by reference, and both outlive the state's use of it here.
    h.state->setPrefetcher([&](const QList<QUrl> &urls) {
        h.prefetched.append(urls);
        cache.prefetch(urls);
    });
    h.enterArcade({"Zero", "One", "Two"});

    const QStringList expectedIds =
        listed ? QStringList{"g0", "g1", "g2"} : QStringList{"g0", "g2"};
    QCOMPARE(wheelIds(*h.state), expectedIds);
    QCOMPARE(h.state->gameCount(), expectedIds.size());
    if (listed)
        QCOMPARE(h.state->wheelItems().at(1).imageURL,
                 file.isEmpty() ? QUrl() : LibraryFixture::url(file));
    // The filter decides from headers: the only decodes are the prefetches of the listed art.
    QVERIFY(cache.waitForPrefetch());
    // Every URL from every prefetch call is gathered; QSet::contains with a set checks that all
    // listed art was among them.
    QSet<QUrl> asked;
    for (const QList<QUrl> &urls : std::as_const(h.prefetched))
        for (const QUrl &url : urls)
            asked.insert(url);
    QSet<QUrl> listedArt;
    for (const WheelItemModel &item : h.state->wheelItems())
        if (!item.imageURL.isEmpty())
            listedArt.insert(item.imageURL);
    QVERIFY(asked.contains(listedArt));
    // Decodes equal the distinct prefetched URLs, so judging art for the filter decoded nothing
    // beyond the prefetches.
    QCOMPARE(cache.decodeCount(), int(asked.size()));
}

void TestAppStateNavigation::prefetchWindow_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");

    // The window is 16 entries each side of the selection, clamped to the list: from 50 it gives
    // 34–66, from 3 it gives 0–19, and from 98 it gives 82–99.
    QTest::newRow("middle of a long list") << 100 << 50 << 34 << 66;
    QTest::newRow("near the start clamps without wrapping") << 100 << 3 << 0 << 19;
    QTest::newRow("near the end clamps without wrapping") << 100 << 98 << 82 << 99;
    QTest::newRow("short list") << 5 << 2 << 0 << 4;
    QTest::newRow("first of a long list") << 40 << 0 << 0 << 16;
}

void TestAppStateNavigation::prefetchWindow()
{
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, lower);
    QFETCH(int, upper);

    Harness h;
    QStringList titles;
    for (int i = 0; i < count; ++i) {
        titles.append(QStringLiteral("Game %1").arg(i));
        // Every third game has no art; it is skipped in the prefetch list.
        if (i % 3 != 0)
            h.library.write(QStringLiteral("Media/MAME/Images/Wheel/g%1.png").arg(i), "x");
    }
    h.enterArcade(titles);
    for (int i = 0; i < selected; ++i)
        h.state->move(1);

    QList<QUrl> expected;
    for (int i = lower; i <= upper; ++i) {
        if (i % 3 != 0)
            expected.append(LibraryFixture::url(
                h.library.path(QStringLiteral("Media/MAME/Images/Wheel/g%1.png").arg(i))));
    }
    QVERIFY(!h.prefetched.isEmpty());
    // Only the last prefetch call, made by the final move, is checked; its URLs come in list order
    // with the games without art left out.
    QCOMPARE(h.prefetched.last(), expected);
}

void TestAppStateNavigation::debounce_data()
{
    QTest::addColumn<int>("moves");
    // gapMs is the sleep between moves; settleBetween waits for each refresh before the next move.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("settleBetween");
    QTest::addColumn<int>("refreshes");

    // Moves inside the debounce are spaced without running the event loop, so the pending refresh
    // cannot fire between them however slow the machine is; each move restarts its wait.
    QTest::newRow("five moves 100 ms apart refresh once") << 5 << 100 << false << 1;
    QTest::newRow("one move refreshes once") << 1 << 0 << false << 1;
    // Each move waits for its refresh before the next one.
    QTest::newRow("three moves, each after the refresh, refresh three times")
        << 3 << 0 << true << 3;
}

void TestAppStateNavigation::debounce()
{
    QFETCH(int, moves);
    QFETCH(int, gapMs);
    QFETCH(bool, settleBetween);
    QFETCH(int, refreshes);

    Harness h;
    h.state->reloadSystems();
    // The reload refreshes at once, so the count is taken after it and only refreshes caused by
    // moves are measured.
    const int before = h.state->mediaRefreshCount();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> refreshTimes;
    connect(h.state.get(), &AppState::mediaRefreshed, this,
            [&] { refreshTimes.append(clock.elapsed()); });

    // A refresh comes no sooner than the debounce after the move it follows; the upper bound only
    // tells a refresh that never comes by itself from a machine that held the test up.
    const auto checkDelay = [&](qint64 move) {
        const qint64 delay = refreshTimes.last() - move;
        // A 2 ms margin lets a refresh that lands just under the delay still pass.
        QVERIFY2(delay >= AppState::mediaRefreshDelayMs - 2, qPrintable(QString::number(delay)));
        QVERIFY2(delay < AppState::mediaRefreshDelayMs + kStalledMachineMs,
                 qPrintable(QString::number(delay)));
    };

    qint64 lastMove = 0;
    for (int i = 0; i < moves; ++i) {
        // QThread::msleep blocks the thread, so no queued refresh can run between moves.
        if (i > 0 && gapMs > 0)
            QThread::msleep(gapMs);
        // Before move i, refreshes so far are i when each one settles, and none when the moves are
        // batched.
        QCOMPARE(h.state->mediaRefreshCount() - before, settleBetween ? i : 0);
        lastMove = clock.elapsed();
        h.state->move(1);
        QVERIFY(h.state->mediaRefreshPending());
        if (settleBetween) {
            QTRY_COMPARE_WITH_TIMEOUT(h.state->mediaRefreshCount() - before, i + 1,
                                      kStalledMachineMs);
            checkDelay(lastMove);
            // The QVERIFY2 checks inside checkDelay return only from the lambda, so a failure
            // there must end the test here.
            if (QTest::currentTestFailed())
                return;
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(h.state->mediaRefreshCount() - before, refreshes, kStalledMachineMs);
    QVERIFY(!h.state->mediaRefreshPending());
    // Waiting 400 ms more catches any late or extra refresh after the expected count is reached.
    QTest::qWait(400);
    QCOMPARE(h.state->mediaRefreshCount() - before, refreshes);
    QCOMPARE(refreshTimes.size(), refreshes);
    // The final refresh is timed from the last move, so in the five-move row it shows that each
    // move restarted the wait.
    checkDelay(lastMove);
}

ZEPHYROLA_TEST_MAIN(TestAppStateNavigation)
#include "tst_appstate_navigation.moc"
