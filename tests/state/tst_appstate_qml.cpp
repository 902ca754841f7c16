/*
 * Checks, through a QML engine, what AppState shows to views. Each data row pairs a JavaScript
 * expression with the text it must produce. For every row the test builds a library with three
 * MAME titles and one wheel image, loads the systems, enters the selected system and moves one
 * step. It then sets the state as the context property appState and evaluates the expression.
 */
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include "StateFixture.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

using namespace zephyrola;
using namespace zephyrola::test;

// What a view sees of AppState: each expression is evaluated in QML against a state that has
// entered the arcade list and moved to its second game.
class TestAppStateQml : public QObject
{
    Q_OBJECT

private slots:
    void expressions_data();
    void expressions();
};

void TestAppStateQml::expressions_data()
{
    // Both columns are text because expressions() wraps each expression in String(), so numbers
    // and booleans are compared as their JavaScript text: true becomes "true" and 3 becomes "3".
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("level as a flag") << "appState.inGameList"
                                     << "true";
    QTest::newRow("level's system") << "appState.levelSystem"
                                    << "MAME";
    QTest::newRow("level value type") << "appState.level.isGameList + ' ' + appState.level.system"
                                      << "true MAME";
    QTest::newRow("selected index") << "appState.selectedIndex"
                                    << "1";
    // Three titles were written for MAME, so the model's count and the state's own count property
    // must both read 3.
    QTest::newRow("wheel entry count") << "appState.wheelModel.count + ' ' + appState.wheelCount"
                                       << "3 3";
    // After move(1) the entry at index 1 is the selected one, and its title is the second of the
    // three written titles.
    QTest::newRow("wheel item title") << "appState.wheelModel.get(1).title"
                                      << "Bravo";
    QTest::newRow("wheel item id") << "appState.wheelModel.get(2).id"
                                   << "g2";
    // Only g1 has a wheel image written by expressions(), so entry 1 resolves to a file URL under
    // the library root, while entry 0 below has none and must give an empty URL rather than a
    // guessed path.
    QTest::newRow("wheel art as a file URL")
        << "String(appState.wheelModel.get(1).imageURL).startsWith('file:///') && "
           "String(appState.wheelModel.get(1).imageURL).endsWith('/Media/MAME/Images/Wheel/g1.png')"
        << "true";
    QTest::newRow("no wheel art is an empty URL")
        << "String(appState.wheelModel.get(0).imageURL) === ''"
        << "true";
    // Index 3 is one past the three entries: both fields must come back empty, so the joined text
    // is only the separator.
    QTest::newRow("wheel item past the end is empty")
        << "appState.wheelModel.get(3).id + '|' + appState.wheelModel.get(3).title"
        << "|";
    // The current game follows the move(1) in expressions(): name g1 and title Bravo, the same
    // entry as wheelModel.get(1).
    QTest::newRow("current game") << "appState.currentGame.name + '/' + appState.currentGame.title"
                                  << "g1/Bravo";
    QTest::newRow("current system") << "appState.currentSystem.displayName"
                                    << "Arcade";
    QTest::newRow("systems") << "appState.systems.length + ' ' + appState.systems[2].name"
                             << "6 Snk Neo-Geo";
    // Each item of games must carry the same fields as currentGame, including a cloneOfName whose
    // length is 0 for a game that is not a clone.
    QTest::newRow("games, with the same fields as the current game")
        << "appState.games.length + ' ' + appState.games[1].name + '/' + appState.games[1].title + "
           "' ' + appState.games[1].cloneOfName.length"
        << "3 g1/Bravo 0";
    QTest::newRow("system count") << "appState.systemCount"
                                  << "6";
    // Leading spaces are skipped and the first letter comes back upper-cased: '  zaxxon' gives Z.
    QTest::newRow("letter key") << "appState.letterKey('  zaxxon')"
                                << "Z";
    QTest::newRow("no alert") << "appState.hasAlert + ' [' + appState.alertMessage + ']'"
                              << "false []";
    QTest::newRow("no theme") << "appState.hasTheme"
                              << "false";
    QTest::newRow("letters before the menu opens") << "appState.availableLetters.length"
                                                   << "0";
}

void TestAppStateQml::expressions()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    // The library and state are rebuilt for every row, so an expression cannot see state left
    // behind by another row.
    LibraryFixture library;
    library.writeTitles("MAME", {"Alpha", "Bravo", "Charlie"});
    library.writeImage("Media/MAME/Images/Wheel/g1.png");
    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    // A no-op prefetcher keeps the state's prefetch requests from loading any images while the
    // rows are evaluated.
    state.setPrefetcher([](const QList<QUrl> &) {});
    // Order matters: systems must be loaded before one can be entered, and move(1) goes from the
    // first game to the second, which the selectedIndex, currentGame and wheel rows rely on.
    state.reloadSystems();
    state.enterSelectedSystem();
    state.move(1);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("appState", &state);
    // A null scope object leaves only context properties such as appState in scope; wrapping in
    // String() gives one result type to compare for every row.
    QQmlExpression evaluation(engine.rootContext(), nullptr, "String(" + expression + ")");
    const QVariant result = evaluation.evaluate();
    // On an evaluation error the QML message is printed, so a wrong property name is reported as
    // such rather than as a mismatch.
    QVERIFY2(!evaluation.hasError(), qPrintable(evaluation.error().toString()));
    QCOMPARE(result.toString(), expected);
}

ZEPHYROLA_TEST_MAIN(TestAppStateQml)
#include "tst_appstate_qml.moc"
