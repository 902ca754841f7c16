#include "../core/LaunchTestSupport.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/AppSettings.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "state/AppState.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <memory>

using namespace zephyrola;
using namespace zephyrola::test;

// What the settings sheet binds to: the pairing, emulator-version and controller singletons and
// AppState.openAres(), reached by their QML names; each engine has the services it was given.
class SettingsServicesQmlTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the stub script stays for both tests.
    QTemporaryDir m_dir;
    // Finds only the stub MAME in the test's library.
    LaunchEnvironment m_environment;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString library = m_dir.path() + "/Zephyrola";
        // The stub prints "0.251 (unknown)" for -version and exits 0 otherwise. The sheet expects
        // just 0.251, so the text in brackets is dropped.
        QVERIFY(writeScript(library + "/Emulators/mame/mame",
                            "[ \"$1\" = -version ] && echo '0.251 (unknown)'\nexit 0\n"));
        m_environment = libraryOnlyLaunchEnvironment(library);
    }

    void sheetBindings()
    {
        AppSettings settings;
        // The same library path the launch environment searches.
        AppState state(&settings, m_dir.path() + "/Zephyrola",
                       std::make_shared<FolderListingCache>());
        int opened = 0;
        // Stands in for launching ares: it counts calls, ignores the callback it is given, and
        // returns a message that AppState shows as its alert.
        state.setAresOpener([&](std::function<void()>) {
            ++opened;
            return QStringLiteral("Emulator not found at:\nares");
        });
        // Given the environment, so the version probe finds only the stub MAME.
        FrontEndStandIns services(m_environment);
        QQmlEngine engine;
        services.provideTo(&engine);
        // Set before the component is created, so the pressOpenAres call resolves appState.
        engine.rootContext()->setContextProperty("appState", &state);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Zephyrola.FrontEnd
            import Zephyrola.State
            QtObject {
                property bool btAvailable: BluetoothPairing.available
                property bool btPairing: BluetoothPairing.isPairing
                property string btCaption: BluetoothPairing.caption
                property bool versionsLoaded: EmulatorVersions.loaded
                property bool mameFound: EmulatorVersions.mameFound
                property string mameVersion: EmulatorVersions.mameVersion
                property bool aresFound: EmulatorVersions.aresFound
                property string aresVersion: EmulatorVersions.aresVersion
                function pressPair() { BluetoothPairing.pair() }
                function pressOpenAres() { appState.openAres() }
            }
        )",
                          QUrl(QStringLiteral("qrc:/test/SettingsBindings.qml")));
        std::unique_ptr<QObject> sheet(component.create());
        QVERIFY2(sheet, qPrintable(component.errorString()));

        // With no system bus, pairing is unavailable and the caption stays empty until a press.
        QCOMPARE(sheet->property("btAvailable").toBool(), false);
        QCOMPARE(sheet->property("btCaption").toString(), QString());
        // Marks that exact warning as expected when pair() runs.
        QTest::ignoreMessage(QtWarningMsg, "pairing not started: no connection to the system bus");
        QMetaObject::invokeMethod(sheet.get(), "pressPair");
        QCOMPARE(sheet->property("btCaption").toString(),
                 QStringLiteral("Bluetooth is not available"));
        QCOMPARE(sheet->property("btPairing").toBool(), false);

        // The versions are probed in the background, so this waits up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("versionsLoaded").toBool(), 30000);
        QCOMPARE(sheet->property("mameFound").toBool(), true);
        QCOMPARE(sheet->property("mameVersion").toString(), QStringLiteral("0.251"));
        // No ares was written into the library, so it is not found and has no version.
        QCOMPARE(sheet->property("aresFound").toBool(), false);
        QCOMPARE(sheet->property("aresVersion").toString(), QString());

        QMetaObject::invokeMethod(sheet.get(), "pressOpenAres");
        // One press calls the opener once, and its returned text becomes the alert message.
        QCOMPARE(opened, 1);
        QCOMPARE(state.alertMessage(), QStringLiteral("Emulator not found at:\nares"));
    }

    // Two engines side by side: each singleton is the instance its own engine was given, never
    // one shared by the process.
    void singletonsAreTheEnginesServices()
    {
        FrontEndStandIns first(m_environment);
        FrontEndStandIns second(m_environment);
        QQmlEngine firstEngine;
        QQmlEngine secondEngine;
        first.provideTo(&firstEngine);
        second.provideTo(&secondEngine);
        const QByteArray scene = R"(
            import QtQml
            import Zephyrola.FrontEnd
            import Zephyrola.State
            QtObject {
                property QtObject controller: ControllerManager
                property QtObject pairing: BluetoothPairing
                property QtObject versions: EmulatorVersions
            }
        )";
        for (auto [engine, services] :
             {std::pair{&firstEngine, &first}, {&secondEngine, &second}}) {
            QQmlComponent component(engine);
            component.setData(scene, QUrl(QStringLiteral("qrc:/test/Services.qml")));
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QCOMPARE(object->property("controller").value<QObject *>(), &services->controller);
            QCOMPARE(object->property("pairing").value<QObject *>(), &services->pairing);
            QCOMPARE(object->property("versions").value<QObject *>(), &services->versions);
            // The engine does not own them: they outlive it.
            QCOMPARE(QQmlEngine::objectOwnership(&services->controller), QQmlEngine::CppOwnership);
        }
        // The versions are read once QML asks for them.
        QTRY_VERIFY_WITH_TIMEOUT(first.versions.isLoaded(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(second.versions.isLoaded(), 30000);
        QVERIFY(first.versions.mameFound());
    }
};

ZEPHYROLA_TEST_MAIN(SettingsServicesQmlTest)
#include "tst_settingsservicesqml.moc"
