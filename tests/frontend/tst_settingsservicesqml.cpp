#include "../core/LaunchTestSupport.h"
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

// What the settings sheet binds to: the pairing and emulator-version singletons and
// AppState.openAres(), reached by their QML names.
class SettingsServicesQmlTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // No system bus: the shared pairing object must say so rather than reach the machine's.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_dir.path().toUtf8() + "/no-bus");
        const QString library = m_dir.path() + "/Zephyrola";
        QVERIFY(writeScript(library + "/Emulators/mame/mame",
                            "[ \"$1\" = -version ] && echo '0.251 (unknown)'\nexit 0\n"));
        setLaunchEnvironment(zephyrola::test::libraryOnlyLaunchEnvironment(library));
    }

    void sheetBindings()
    {
        AppSettings settings;
        AppState state(&settings, m_dir.path() + "/Zephyrola",
                       std::make_shared<FolderListingCache>());
        int opened = 0;
        state.setAresOpener([&](std::function<void()>) {
            ++opened;
            return QStringLiteral("Emulator not found at:\nares");
        });
        QQmlEngine engine;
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

        QCOMPARE(sheet->property("btAvailable").toBool(), false);
        QCOMPARE(sheet->property("btCaption").toString(), QString());
        QMetaObject::invokeMethod(sheet.get(), "pressPair");
        QCOMPARE(sheet->property("btCaption").toString(),
                 QStringLiteral("Bluetooth is not available"));
        QCOMPARE(sheet->property("btPairing").toBool(), false);

        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("versionsLoaded").toBool(), 30000);
        QCOMPARE(sheet->property("mameFound").toBool(), true);
        QCOMPARE(sheet->property("mameVersion").toString(), QStringLiteral("0.251"));
        QCOMPARE(sheet->property("aresFound").toBool(), false);
        QCOMPARE(sheet->property("aresVersion").toString(), QString());

        QMetaObject::invokeMethod(sheet.get(), "pressOpenAres");
        QCOMPARE(opened, 1);
        QCOMPARE(state.alertMessage(), QStringLiteral("Emulator not found at:\nares"));
    }
};

ZEPHYROLA_TEST_MAIN(SettingsServicesQmlTest)
#include "tst_settingsservicesqml.moc"
