/*
 * Drives BluetoothPairing against a mock BlueZ on a private D-Bus and checks its captions,
 * warnings, signals and the calls it makes on the adapter and the devices. Each test that needs
 * BlueZ builds the bus, daemon and adapter through startBlueZWithAdapter, hands the test
 * connection to a new BluetoothPairing and calls pair(). It adds or changes devices only once the
 * adapter reports Discovering, so discovery is known to be running before a device appears.
 * Results are read back from adapter and device properties and from per-method call counts kept by
 * the mock, which cleanup resets after every test.
 */
#include "MockBlueZ.h"
#include "TestMain.h"
#include "platform/BluetoothPairing.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

using namespace zephyrola;
using zephyrola::test::MockBlueZ;

namespace {

// D-Bus interface names under which Paired, Trusted, Connected and Discovering are read back from
// the mock.
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
// Long enough that only an event ends a run in the tests that expect one.
constexpr int kLongDiscoveryMs = 120000;
// Upper bound for each wait on an asynchronous result; the QTRY macros and spy waits return as
// soon as their condition holds, so this only limits how long a hanging test takes to fail.
constexpr int kWaitMs = 30000;

} // namespace

class TestBluetoothPairing : public QObject
{
    Q_OBJECT

private:
    // Recreated by each test and reset in cleanup, so no bus or device from one test is seen by
    // the next.
    std::unique_ptr<MockBlueZ> m_mock;
    // Object path returned by addAdapter; empty when the adapter could not be added.
    QString m_adapter;

    // A private bus with the mock bluetoothd and one adapter, hci0.
    bool startBlueZWithAdapter()
    {
        // Stops at the first step that fails: the daemon is started only when the bus came up, and
        // each step reports failure as a non-empty text.
        m_mock = std::make_unique<MockBlueZ>();
        QString problem = m_mock->startBus();
        if (problem.isEmpty())
            problem = m_mock->startBlueZ();
        if (!problem.isEmpty()) {
            qWarning().noquote() << problem;
            return false;
        }
        // An empty path means the adapter was not added, and then the whole setup counts as
        // failed.
        m_adapter = m_mock->addAdapter();
        return !m_adapter.isEmpty();
    }

    // Live value of the adapter's Discovering property, used to know that discovery has started
    // and, at the end of a run, that it was stopped.
    bool discovering()
    {
        return m_mock->property(m_adapter, kAdapter, QStringLiteral("Discovering")).toBool();
    }

private slots:
    // QtTest calls cleanup after every test function, including failed ones, so the mock is torn
    // down each time.
    void cleanup() { m_mock.reset(); }

    // Each row takes away one more layer: first the bus, then BlueZ, then the adapter; the third
    // column is a regular expression for the single warning pair() must log.
    void unavailable_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("bluez");
        QTest::addColumn<QString>("logged"); // the one warning, as a pattern
        QTest::newRow("no bus at all")
            << false << false << "^pairing not started: no connection to the system bus$";
        QTest::newRow("no BlueZ on the bus")
            << true << false << "^pairing not started: BlueZ did not answer: .+$";
        QTest::newRow("BlueZ without an adapter")
            << true << true << "^pairing not started: no Bluetooth adapter$";
    }
    void unavailable()
    {
        QFETCH(bool, bus);
        QFETCH(bool, bluez);
        QFETCH(QString, logged);
        m_mock = std::make_unique<MockBlueZ>();
        // A connection under a name that was never opened stands for no system bus; it is replaced
        // by the test bus only in rows that ask for one.
        QDBusConnection connection(QStringLiteral("not-connected"));
        if (bus) {
            const QString problem = m_mock->startBus();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            if (bluez) {
                const QString problem = m_mock->startBlueZ();
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
            }
            connection = m_mock->connectionForTest();
        }
        BluetoothPairing pairing(connection);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);
        // Availability is already false right after construction, before pair() runs.
        QVERIFY(!pairing.isAvailable());

        // ignoreMessage consumes the expected warning, and failOnWarning makes any further warning
        // mentioning pairing fail the test, so exactly that one is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QTest::failOnWarning(QRegularExpression("pairing"));
        pairing.pair();
        // The run may end only after pair() returns, so the test polls isPairing rather than
        // checking it at once.
        QTRY_VERIFY_WITH_TIMEOUT(!pairing.isPairing(), kWaitMs);
        QCOMPARE(pairing.caption(), QStringLiteral("Bluetooth is not available"));
        QVERIFY(!pairing.isAvailable());
    }

    void availableFollowsTheAdapter()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        QTRY_VERIFY_WITH_TIMEOUT(pairing.isAvailable(), kWaitMs);
        // Removing the adapter while the object lives must turn isAvailable off, so availability
        // follows the adapter at run time and not only at construction.
        m_mock->mockCall(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"),
                         QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")});
        QTRY_VERIFY_WITH_TIMEOUT(!pairing.isAvailable(), kWaitMs);
    }

    void noPadAppears()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        // 800 ms of discovery with no device added, so only the timer can end the run; the
        // expected warning carries the same number.
        pairing.setDiscoveryTimeoutMs(800);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        QTest::ignoreMessage(QtWarningMsg, "pairing found no game pad within 800 ms");
        QTest::failOnWarning(QRegularExpression("pairing|game pad"));
        pairing.pair();
        QVERIFY(pairing.isPairing());
        QCOMPARE(pairing.caption(), QStringLiteral("Looking for controllers…"));
        QVERIFY(finished.wait(kWaitMs));
        QVERIFY(!pairing.isPairing());
        QCOMPARE(pairing.caption(), QStringLiteral("No controller found"));
        // Exactly one start and one stop of discovery: the timer's end stops it once.
        QCOMPARE(m_mock->callCount(m_adapter, QStringLiteral("StartDiscovery")), 1);
        QCOMPARE(m_mock->callCount(m_adapter, QStringLiteral("StopDiscovery")), 1);
        QVERIFY(!discovering());
    }

    // Each row is a property set that marks a device as a game pad; the device is first added with
    // only an address and a name, and the row's properties arrive as a later update.
    void gamePadIsPairedTrustedConnected_data()
    {
        QTest::addColumn<QVariantMap>("learned");
        QTest::newRow("icon input-gaming")
            << QVariantMap{{QStringLiteral("Icon"), QStringLiteral("input-gaming")}};
        QTest::newRow("gamepad appearance")
            << QVariantMap{{QStringLiteral("Appearance"), QVariant::fromValue(ushort(0x03C4))}};
        QTest::newRow("joystick appearance")
            << QVariantMap{{QStringLiteral("Appearance"), QVariant::fromValue(ushort(0x03C3))}};
    }
    void gamePadIsPairedTrustedConnected()
    {
        QFETCH(QVariantMap, learned);
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        pairing.setDiscoveryTimeoutMs(kLongDiscoveryMs);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        pairing.pair();
        // Devices are added only after Discovering is true, so they appear during the run as they
        // would from a scan.
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), kWaitMs);
        const QString pad =
            m_mock->addDevice(QStringLiteral("AA:BB:CC:DD:EE:01"), "Xbox Wireless Controller");
        // The device becomes recognisable as a pad only through this update, so the test covers
        // property changes on a device that already exists.
        m_mock->updateDevice(pad, learned);

        QVERIFY(finished.wait(kWaitMs));
        // The caption quotes the device's name in typographic quotes.
        QCOMPARE(pairing.caption(), QStringLiteral("Paired “Xbox Wireless Controller”"));
        QVERIFY(m_mock->property(pad, kDevice, QStringLiteral("Paired")).toBool());
        QVERIFY(m_mock->property(pad, kDevice, QStringLiteral("Trusted")).toBool());
        // Pair and Connect are each called exactly once on the pad.
        QCOMPARE(m_mock->callCount(pad, QStringLiteral("Pair")), 1);
        QCOMPARE(m_mock->callCount(pad, QStringLiteral("Connect")), 1);
        // Done as soon as the pad is connected, not at the end of the discovery time.
        QVERIFY(!discovering());
        QCOMPARE(m_mock->callCount(m_adapter, QStringLiteral("StopDiscovery")), 1);
    }

    void gamePadAnnouncedAtOnce()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        pairing.setDiscoveryTimeoutMs(kLongDiscoveryMs);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        pairing.pair();
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), kWaitMs);
        // Here the identifying Icon comes in the same announcement that adds the device, so no
        // later property change is needed.
        const QString pad = m_mock->addAnnouncedDevice(
            QStringLiteral("AA:BB:CC:DD:EE:05"), QStringLiteral("DualSense Wireless Controller"),
            {{QStringLiteral("Icon"), QStringLiteral("input-gaming")}});

        QVERIFY2(finished.wait(kWaitMs), qPrintable(pairing.caption()));
        QCOMPARE(pairing.caption(), QStringLiteral("Paired “DualSense Wireless Controller”"));
        QVERIFY(m_mock->property(pad, kDevice, QStringLiteral("Paired")).toBool());
        QVERIFY(m_mock->property(pad, kDevice, QStringLiteral("Trusted")).toBool());
        QVERIFY(m_mock->property(pad, kDevice, QStringLiteral("Connected")).toBool());
        QVERIFY(!discovering());
    }

    void otherDevicesAreLeftAlone()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        pairing.setDiscoveryTimeoutMs(kLongDiscoveryMs);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        pairing.pair();
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), kWaitMs);
        // The phone is told first; the pad after it ends the run, so the phone was seen by then.
        const QString phone = m_mock->addDevice(QStringLiteral("AA:BB:CC:DD:EE:02"), "Pixel 7");
        // The phone gets both an Icon and an Appearance that do not mark a game pad, so neither
        // kind of check may pick it.
        m_mock->updateDevice(phone,
                             {{QStringLiteral("Icon"), QStringLiteral("phone")},
                              {QStringLiteral("Appearance"), QVariant::fromValue(ushort(0x0040))}});
        const QString pad = m_mock->addDevice(QStringLiteral("AA:BB:CC:DD:EE:03"), "8BitDo Pro 2");
        m_mock->updateDevice(pad, {{QStringLiteral("Icon"), QStringLiteral("input-gaming")}});

        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(pairing.caption(), QStringLiteral("Paired “8BitDo Pro 2”"));
        // The phone receives no calls and keeps Paired and Trusted false.
        QCOMPARE(m_mock->callCount(phone, QStringLiteral("Pair")), 0);
        QCOMPARE(m_mock->callCount(phone, QStringLiteral("Connect")), 0);
        QVERIFY(!m_mock->property(phone, kDevice, QStringLiteral("Paired")).toBool());
        QVERIFY(!m_mock->property(phone, kDevice, QStringLiteral("Trusted")).toBool());
    }

    // Either the known pad is listed as paired in its first announcement, or it is added plain and
    // then updated to be a paired pad.
    void alreadyPairedPadIsNotPairedAgain_data()
    {
        QTest::addColumn<bool>("announcedAtOnce");
        QTest::newRow("announced paired") << true;
        QTest::newRow("told to be a paired pad after it appeared") << false;
    }
    // A pad BlueZ already lists as paired is left alone; a new pad after it is paired as usual
    // and ends the run.
    void alreadyPairedPadIsNotPairedAgain()
    {
        QFETCH(bool, announcedAtOnce);
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        pairing.setDiscoveryTimeoutMs(kLongDiscoveryMs);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        pairing.pair();
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), kWaitMs);
        const QVariantMap pairedPad = {{QStringLiteral("Icon"), QStringLiteral("input-gaming")},
                                       {QStringLiteral("Paired"), true}};
        QString known;
        if (announcedAtOnce) {
            known = m_mock->addAnnouncedDevice(QStringLiteral("AA:BB:CC:DD:EE:06"),
                                               QStringLiteral("Known Pad"), pairedPad);
        } else {
            known = m_mock->addDevice(QStringLiteral("AA:BB:CC:DD:EE:06"), "Known Pad");
            m_mock->updateDevice(known, pairedPad);
        }
        // The new pad comes after the known one, so by the time the run ends the known pad has
        // been seen and skipped.
        const QString fresh = m_mock->addAnnouncedDevice(
            QStringLiteral("AA:BB:CC:DD:EE:07"), QStringLiteral("New Pad"),
            {{QStringLiteral("Icon"), QStringLiteral("input-gaming")}});

        QVERIFY2(finished.wait(kWaitMs), qPrintable(pairing.caption()));
        QCOMPARE(pairing.caption(), QStringLiteral("Paired “New Pad”"));
        // The known pad receives no Pair or Connect, while the new one is paired once.
        QCOMPARE(m_mock->callCount(known, QStringLiteral("Pair")), 0);
        QCOMPARE(m_mock->callCount(known, QStringLiteral("Connect")), 0);
        QCOMPARE(m_mock->callCount(fresh, QStringLiteral("Pair")), 1);
    }

    void pairingFailureIsTold()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        // Five seconds leave time to see the failure caption while discovery still runs, before
        // the timer ends the run.
        pairing.setDiscoveryTimeoutMs(5000);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        pairing.pair();
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), kWaitMs);
        const QString pad = m_mock->addDevice(QStringLiteral("AA:BB:CC:DD:EE:04"), "Pad");
        // Replaces the mock's Pair handler with code that raises a D-Bus error, so the pad's Pair
        // call fails with that error name and message.
        m_mock->replaceMethod(pad, kDevice, QStringLiteral("Pair"),
                              QStringLiteral("raise dbus.exceptions.DBusException("
                                             "'Authentication Failed', "
                                             "name='org.bluez.Error.AuthenticationFailed')"));
        // Said once, with the pad and BlueZ's reason; the run's end repeats nothing.
        QTest::ignoreMessage(QtWarningMsg,
                             "game pad \"Pad\" not paired: \"Authentication Failed\"");
        QTest::failOnWarning(QRegularExpression("pairing|game pad"));
        // The pad is marked as one only after the handler is replaced and the warning rules are
        // set, so the pairing attempt cannot run before them.
        m_mock->updateDevice(pad, {{QStringLiteral("Icon"), QStringLiteral("input-gaming")}});

        QTRY_COMPARE_WITH_TIMEOUT(pairing.caption(),
                                  QStringLiteral("Pairing failed: Authentication Failed"), kWaitMs);
        // The failure is shown while the run is still going; after a failed Pair the pad is
        // neither trusted nor connected.
        QVERIFY(pairing.isPairing());
        QVERIFY(!m_mock->property(pad, kDevice, QStringLiteral("Trusted")).toBool());
        QCOMPARE(m_mock->callCount(pad, QStringLiteral("Connect")), 0);
        // Discovery goes on for other pads until its time is up; the failure stays in the caption.
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(pairing.caption(), QStringLiteral("Pairing failed: Authentication Failed"));
        QVERIFY(!discovering());
    }

    void secondPairWhileOneRunsDoesNothing()
    {
        QVERIFY(startBlueZWithAdapter());
        BluetoothPairing pairing(m_mock->connectionForTest());
        // 1.5 s of discovery with no devices, so the run ends by its timer.
        pairing.setDiscoveryTimeoutMs(1500);
        QSignalSpy pairingChanged(&pairing, &BluetoothPairing::isPairingChanged);
        QSignalSpy finished(&pairing, &BluetoothPairing::finished);

        // Presses come right after the first one and again once discovery runs; the wait also
        // accepts a run that already ended, so it cannot hang.
        pairing.pair();
        pairing.pair();
        QTRY_VERIFY_WITH_TIMEOUT(discovering() || !pairing.isPairing(), kWaitMs);
        pairing.pair();
        QCOMPARE(pairing.caption(), QStringLiteral("Looking for controllers…"));

        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(pairing.caption(), QStringLiteral("No controller found"));
        QCOMPARE(finished.count(), 1);
        // isPairing changes twice, on at the first pair() and off at the end; the extra presses
        // add no change and no second finished.
        QCOMPARE(pairingChanged.count(), 2);
        QCOMPARE(m_mock->callCount(m_adapter, QStringLiteral("StartDiscovery")), 1);

        // Once it has ended, the next press starts a new run.
        pairing.pair();
        QVERIFY(pairing.isPairing());
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(m_mock->callCount(m_adapter, QStringLiteral("StartDiscovery")), 2);
    }
};

ZEPHYROLA_TEST_MAIN(TestBluetoothPairing)
#include "tst_bluetoothpairing.moc"
