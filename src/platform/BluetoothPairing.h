#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace zephyrola {

// Pairs Bluetooth game pads through BlueZ on the D-Bus: pair() starts discovery on the default
// adapter, and every game pad that shows up during it (Icon "input-gaming", or the gamepad or
// joystick appearance) is paired, trusted and connected, one at a time. Discovery ends after the
// discovery time-out, or as soon as a pad has been paired and no other waits. Other devices
// (phones, headsets) are left alone. `caption` says what happened in a short line for the settings
// sheet.
class BluetoothPairing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ isAvailable NOTIFY availableChanged)
    Q_PROPERTY(bool isPairing READ isPairing NOTIFY isPairingChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)

public:
    static constexpr int kDefaultDiscoveryTimeoutMs = 20000;
    // Pairing waits for the pad to answer; BlueZ gives up on its own well within this.
    static constexpr int kPairCallTimeoutMs = 60000;
    static constexpr int kCallTimeoutMs = 25000;
    // The longest reason a caption repeats.
    static constexpr int kMaxReasonLength = 80;

    // Bluetooth appearance values (GAP assigned numbers) of HID game pads and joysticks.
    static constexpr uint kAppearanceJoystick = 0x03C3;
    static constexpr uint kAppearanceGamepad = 0x03C4;

    // bus: where BlueZ is looked for (the system bus in the program; a private bus in tests).
    explicit BluetoothPairing(const QDBusConnection &bus, QObject *parent = nullptr);

    // Pairing on the system bus, as the program does it.
    static std::unique_ptr<BluetoothPairing> onSystemBus();

    // True while BlueZ is on the bus with at least one adapter. Read when made and followed as
    // BlueZ and its adapters come and go.
    bool isAvailable() const { return m_available; }
    bool isPairing() const { return m_pairing; }
    QString caption() const { return m_caption; }

    void setDiscoveryTimeoutMs(int ms) { m_discoveryTimeoutMs = ms; }

    // Whether a device's Device1 properties describe a game pad.
    static bool isGamePad(const QVariantMap &deviceProperties);

    // Starts looking for game pads and pairs those that appear; does nothing while a run is on.
    // Without BlueZ or an adapter, says so in the caption.
    Q_INVOKABLE void pair();
    // Asks BlueZ again whether an adapter is there.
    Q_INVOKABLE void refreshAvailability();

signals:
    void availableChanged();
    void isPairingChanged();
    void captionChanged();
    // A run of pair() has ended (discovery stopped); the caption holds its outcome.
    void finished();

private:
    using Reply = std::function<void(const QDBusMessage &reply)>;

    void call(const QString &path, const QString &interface, const QString &method,
              const QVariantList &arguments, int timeoutMs, Reply done);
    void setAvailable(bool available);
    void setPairing(bool pairing);
    void setCaption(const QString &caption);
    // Takes a GetManagedObjects answer: the devices and the default adapter ("" when none).
    QString takeManagedObjects(const QDBusMessage &reply);

private slots:
    // BlueZ's signals, taken whole (connected by name).
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);

private:
    void onBlueZGone();

    void startDiscovery();
    void considerDevice(const QString &path);
    void pairNext();
    void deviceDone(const QString &name, bool paired, const QString &failure);
    void discoveryTimedOut();
    void stopDiscoveryAndFinish();
    void finish(const QString &caption);
    QString deviceName(const QString &path) const;
    static QString failureText(const QDBusMessage &reply);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    QTimer m_discoveryTimer;
    int m_discoveryTimeoutMs = kDefaultDiscoveryTimeoutMs;
    bool m_available = false;
    bool m_pairing = false;
    QString m_caption;

    // Every BlueZ device seen, by object path: its Device1 properties as last told.
    QHash<QString, QVariantMap> m_devices;
    // Every adapter, by object path: its Adapter1 properties when first seen.
    QHash<QString, QVariantMap> m_adapters;

    // The run under way; answers of an ended run are dropped by its number.
    quint64 m_run = 0;
    QString m_adapter;
    bool m_discovering = false;
    bool m_discoveryOver = false;
    bool m_stopping = false;
    QStringList m_queue;
    QString m_current;
    QSet<QString> m_tried;
    // Devices that showed themselves after discovery was asked for but before BlueZ answered.
    QSet<QString> m_seenWhileStarting;
    QStringList m_paired;
    QString m_lastFailure;
};

} // namespace zephyrola
