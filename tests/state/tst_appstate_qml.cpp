#include "TestMain.h"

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
    QTest::newRow("wheel items as an array") << "appState.wheelItems.length"
                                             << "3";
    QTest::newRow("wheel item title") << "appState.wheelItems[1].title"
                                      << "Bravo";
    QTest::newRow("wheel item id") << "appState.wheelItems[2].id"
                                   << "g2";
    QTest::newRow("wheel art as a file URL string")
        << "appState.wheelItems[1].imageURL.startsWith('file:///') && "
           "appState.wheelItems[1].imageURL.endsWith('/Media/MAME/Images/Wheel/g1.png')"
        << "true";
    QTest::newRow("no wheel art is an empty string") << "appState.wheelItems[0].imageURL === ''"
                                                     << "true";
    QTest::newRow("wheel item by index") << "appState.wheelItem(2).title"
                                         << "Charlie";
    QTest::newRow("wheel model count") << "appState.wheelModel.count"
                                       << "3";
    QTest::newRow("current game") << "appState.currentGame.name + '/' + appState.currentGame.title"
                                  << "g1/Bravo";
    QTest::newRow("current system") << "appState.currentSystem.displayName"
                                    << "Arcade";
    QTest::newRow("systems") << "appState.systems.length + ' ' + appState.systems[2].name"
                             << "6 Snk Neo-Geo";
    QTest::newRow("system count") << "appState.systemCount"
                                  << "6";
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

    LibraryFixture library;
    library.writeTitles("MAME", {"Alpha", "Bravo", "Charlie"});
    library.writeImage("Media/MAME/Images/Wheel/g1.png");
    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root());
    state.setPrefetcher([](const QList<QUrl> &) {});
    state.reloadSystems();
    state.enterSelectedSystem();
    state.move(1);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("appState", &state);
    QQmlExpression evaluation(engine.rootContext(), nullptr, "String(" + expression + ")");
    const QVariant result = evaluation.evaluate();
    QVERIFY2(!evaluation.hasError(), qPrintable(evaluation.error().toString()));
    QCOMPARE(result.toString(), expected);
}

ZEPHYROLA_TEST_MAIN(TestAppStateQml)
#include "tst_appstate_qml.moc"
