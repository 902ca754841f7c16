/*
 * Pairs Bluetooth game pads through BlueZ over D-Bus, with every call asynchronous. It keeps a
 * mirror of BlueZ adapters and devices, filled from GetManagedObjects and kept up by the
 * InterfacesAdded, InterfacesRemoved and PropertiesChanged signals, and exposes available,
 * isPairing and caption. pair() starts a run that picks the default adapter, switches it on if
 * needed, sets a discovery filter and starts discovery. Each unpaired game pad that then appears
 * on that adapter is queued once and taken through Pair, Trusted and Connect, one device at a
 * time. Every reply checks the run counter m_run, which pair() and finish() increase, so replies
 * from an earlier run are dropped.
 */
#include "platform/BluetoothPairing.h"

#include "base/Logging.h"

#include <utility>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMap>

#include <algorithm>
#include <utility>

namespace zephyrola {

namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

void registerTypes()
{
    // The static initializer registers the map types once per process, so QtDBus can demarshal the
    // nested dictionaries of GetManagedObjects and InterfacesAdded.
    static const bool done = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        return true;
    }();
    Q_UNUSED(done);
}

template <typename T> T argumentAs(const QVariant &value)
{
    // A nested D-Bus value arrives as a QDBusArgument that must be cast explicitly. A value that
    // is already converted is read directly.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

QString notAvailableText()
{
    return QStringLiteral("Bluetooth is not available");
}

} // namespace

BluetoothPairing::BluetoothPairing(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    registerTypes();
    // Single shot: there is one deadline per run, started only once discovery has actually begun.
    m_discoveryTimer.setSingleShot(true);
    connect(&m_discoveryTimer, &QTimer::timeout, this, &BluetoothPairing::discoveryTimedOut);
    // Without a bus connection no signals or watcher are set up, and pair() reports Bluetooth as
    // unavailable.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
                  this, SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kService, QStringLiteral("/"), kObjectManager,
                  QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    // Every object's property changes: a device found earlier tells that it is in range (and
    // often its icon or appearance) only this way.
    m_bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));
    // BlueZ appearing on the bus triggers a new snapshot. BlueZ leaving clears the mirror and ends
    // any run.
    m_watcher = new QDBusServiceWatcher(kService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &BluetoothPairing::refreshAvailability);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &BluetoothPairing::onBlueZGone);
    // The first snapshot is asynchronous, so available changes only when the reply arrives.
    refreshAvailability();
}

std::unique_ptr<BluetoothPairing> BluetoothPairing::onSystemBus()
{
    return std::make_unique<BluetoothPairing>(QDBusConnection::systemBus());
}

bool BluetoothPairing::isGamePad(const QVariantMap &deviceProperties)
{
    // The "input-gaming" icon is enough on its own. Otherwise Appearance must equal one of the two
    // constants, and a device without Appearance is not a pad.
    if (deviceProperties.value(QStringLiteral("Icon")).toString() == u"input-gaming")
        return true;
    const QVariant appearance = deviceProperties.value(QStringLiteral("Appearance"));
    if (!appearance.isValid())
        return false;
    const uint value = appearance.toUInt();
    return value == kAppearanceGamepad || value == kAppearanceJoystick;
}

void BluetoothPairing::call(const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments, int timeoutMs, Reply done)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // The watcher's parent is this object, so it dies with it. deleteLater only queues the
    // deletion, so reading reply() just after it is still valid.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->reply());
    });
}

void BluetoothPairing::setAvailable(bool available)
{
    // The setters emit a signal only on a real change, so bindings do not re-evaluate on repeats.
    if (m_available == available)
        return;
    m_available = available;
    emit availableChanged();
}

void BluetoothPairing::setPairing(bool pairing)
{
    if (m_pairing == pairing)
        return;
    m_pairing = pairing;
    emit isPairingChanged();
}

void BluetoothPairing::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    emit captionChanged();
}

QString BluetoothPairing::takeManagedObjects(const QDBusMessage &reply)
{
    // The mirror is replaced as a whole. An error reply or an empty one leaves both maps empty,
    // which the callers read as "no adapter".
    m_devices.clear();
    m_adapters.clear();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const ObjectMap objects = argumentAs<ObjectMap>(reply.arguments().constFirst());
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QString path = it.key().path();
        // One object path may carry both interfaces. Each goes into its own map under the same
        // path.
        if (it.value().contains(kAdapter))
            m_adapters.insert(path, it.value().value(kAdapter));
        if (it.value().contains(kDevice))
            m_devices.insert(path, it.value().value(kDevice));
    }
    if (m_adapters.isEmpty())
        return {};
    // BlueZ's tools take the first adapter (hci0 before hci1) as the default one.
    QStringList adapters = m_adapters.keys();
    // Sorting the paths puts "/org/bluez/hci0" before "/org/bluez/hci1".
    std::sort(adapters.begin(), adapters.end());
    return adapters.constFirst();
}

void BluetoothPairing::refreshAvailability()
{
    if (!m_bus.isConnected()) {
        setAvailable(false);
        return;
    }
    call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
         kCallTimeoutMs, [this](const QDBusMessage &reply) {
             // A run in progress keeps its own picture of the devices.
             if (m_pairing)
                 return;
             // Available exactly when the snapshot has at least one adapter.
             setAvailable(!takeManagedObjects(reply).isEmpty());
         });
}

void BluetoothPairing::pair()
{
    // Ignored while a run is in progress, so only one run happens at a time.
    if (m_pairing)
        return;
    if (!m_bus.isConnected()) {
        qCWarning(lcBluetooth) << "pairing not started: no connection to the system bus";
        setAvailable(false);
        setCaption(notAvailableText());
        return;
    }
    // This run's number. A reply tagged with any older number is dropped by its callback.
    const quint64 run = ++m_run;
    // All per-run state is cleared here, because finish() leaves the queue of tried and paired
    // devices for the caption.
    m_adapter.clear();
    m_discovering = false;
    m_discoveryOver = false;
    m_stopping = false;
    m_queue.clear();
    m_current.clear();
    m_tried.clear();
    m_seenWhileStarting.clear();
    m_paired.clear();
    m_lastFailure.clear();
    setPairing(true);
    setCaption(QStringLiteral("Looking for controllers…"));
    call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
         kCallTimeoutMs, [this, run](const QDBusMessage &reply) {
             if (run != m_run || !m_pairing)
                 return;
             // Besides choosing the adapter, this refreshes the device mirror that considerDevice
             // and deviceName read.
             m_adapter = takeManagedObjects(reply);
             setAvailable(!m_adapter.isEmpty());
             // An empty adapter covers both a failed call and a system with no adapter. The log
             // line tells the two apart.
             if (m_adapter.isEmpty()) {
                 if (reply.type() == QDBusMessage::ErrorMessage)
                     qCWarning(lcBluetooth).noquote()
                         << "pairing not started: BlueZ did not answer:" << failureText(reply);
                 else
                     qCWarning(lcBluetooth) << "pairing not started: no Bluetooth adapter";
                 finish(notAvailableText());
                 return;
             }
             startDiscovery();
         });
}

void BluetoothPairing::startDiscovery()
{
    // Captured by every step below, so each step can tell whether it still belongs to the current
    // run.
    const quint64 run = m_run;
    // The steps are defined back to front but run in this order: Powered set if needed, then
    // SetDiscoveryFilter, then StartDiscovery.
    const auto startDiscovery = [this, run] {
        call(m_adapter, kAdapter, QStringLiteral("StartDiscovery"), {}, kCallTimeoutMs,
             [this, run](const QDBusMessage &reply) {
                 if (run != m_run || !m_pairing)
                     return;
                 if (reply.type() == QDBusMessage::ErrorMessage) {
                     qCWarning(lcBluetooth).noquote()
                         << "pairing stopped: discovery on" << m_adapter
                         << "did not start:" << failureText(reply);
                     finish(QStringLiteral("Pairing failed: ") + failureText(reply));
                     return;
                 }
                 m_discovering = true;
                 // The time-out counts from when discovery actually started, not from pair().
                 m_discoveryTimer.start(m_discoveryTimeoutMs);
                 // BlueZ's answer can reach us after the first devices it found.
                 for (const QString &path : std::exchange(m_seenWhileStarting, {}))
                     considerDevice(path);
             });
    };
    // Both classic and low-energy pads; a BlueZ too old for filters just discovers as it does.
    const auto discover = [this, run, startDiscovery] {
        call(m_adapter, kAdapter, QStringLiteral("SetDiscoveryFilter"),
             {QVariantMap{{QStringLiteral("Transport"), QStringLiteral("auto")}}}, kCallTimeoutMs,
             [this, run, startDiscovery](const QDBusMessage &) {
                 // The filter's reply is not inspected, so discovery starts whether the filter was
                 // accepted or not.
                 if (run == m_run && m_pairing)
                     startDiscovery();
             });
    };
    // A switched-off adapter finds nothing: the user asked for Bluetooth, so switch it on.
    const QVariant powered = m_adapters.value(m_adapter).value(QStringLiteral("Powered"));
    // A missing Powered property counts as switched on.
    if (!powered.isValid() || powered.toBool()) {
        discover();
        return;
    }
    call(m_adapter, kProperties, QStringLiteral("Set"),
         {kAdapter, QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(true))},
         kCallTimeoutMs, [this, run, discover](const QDBusMessage &reply) {
             if (run != m_run || !m_pairing)
                 return;
             if (reply.type() == QDBusMessage::ErrorMessage) {
                 qCWarning(lcBluetooth).noquote()
                     << "pairing stopped: adapter" << m_adapter
                     << "could not be switched on:" << failureText(reply);
                 finish(QStringLiteral("Pairing failed: ") + failureText(reply));
                 return;
             }
             discover();
         });
}

void BluetoothPairing::onInterfacesAdded(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal carries an object path and a dictionary of interfaces, and both are needed.
    if (arguments.size() < 2)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const InterfaceMap interfaces = argumentAs<InterfaceMap>(arguments.at(1));
    // A new adapter marks Bluetooth as available but does not change the adapter a run is using.
    if (interfaces.contains(kAdapter)) {
        m_adapters.insert(path, interfaces.value(kAdapter));
        setAvailable(true);
    }
    if (!interfaces.contains(kDevice))
        return;
    m_devices.insert(path, interfaces.value(kDevice));
    // A new device goes through the same checks as one whose properties change.
    considerDevice(path);
}

void BluetoothPairing::onInterfacesRemoved(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const QStringList interfaces = arguments.at(1).toStringList();
    if (interfaces.contains(kDevice)) {
        m_devices.remove(path);
        // The device leaves the queue, but m_tried still holds it, so it is not tried again in
        // this run.
        m_queue.removeAll(path);
    }
    if (!interfaces.contains(kAdapter))
        return;
    m_adapters.remove(path);
    setAvailable(!m_adapters.isEmpty());
    // Only losing the run's own adapter ends the run. Losing another adapter only updates
    // availability.
    if (m_pairing && path == m_adapter) {
        qCWarning(lcBluetooth).noquote() << "pairing stopped: adapter" << path << "went away";
        finish(notAvailableText());
    }
}

void BluetoothPairing::onPropertiesChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // Only Device1 changes are mirrored. Changes to adapter properties such as Powered are ignored
    // here.
    if (arguments.size() < 2 || arguments.at(0).toString() != kDevice)
        return;
    const QString path = message.path();
    // operator[] creates an empty entry for a path not yet seen, so changes for an unknown device
    // start a new property map.
    QVariantMap &properties = m_devices[path];
    const QVariantMap changed = argumentAs<QVariantMap>(arguments.at(1));
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        properties.insert(it.key(), it.value());
    considerDevice(path);
}

void BluetoothPairing::onBlueZGone()
{
    m_devices.clear();
    m_adapters.clear();
    setAvailable(false);
    if (m_pairing) {
        qCWarning(lcBluetooth) << "pairing stopped: BlueZ left the bus";
        finish(notAvailableText());
    }
}

void BluetoothPairing::considerDevice(const QString &path)
{
    // Only devices that show themselves while we look, on our adapter, and only once per run.
    if (m_pairing && !m_discovering && !m_discoveryOver && !m_adapter.isEmpty()) {
        m_seenWhileStarting.insert(path);
        return;
    }
    if (!m_pairing || !m_discovering || m_discoveryOver || m_adapter.isEmpty())
        return;
    // Device paths sit under their adapter's path, for example "/org/bluez/hci0/dev_…" under
    // "/org/bluez/hci0". m_tried is added to only after the pad test, so a device whose Icon
    // arrives later can still qualify.
    if (m_tried.contains(path) || !path.startsWith(m_adapter + u'/'))
        return;
    const QVariantMap properties = m_devices.value(path);
    // Devices that are already paired are skipped.
    if (!isGamePad(properties) || properties.value(QStringLiteral("Paired")).toBool())
        return;
    m_tried.insert(path);
    m_queue.append(path);
    pairNext();
}

void BluetoothPairing::pairNext()
{
    // Only one device is handled at a time. deviceDone clears m_current and calls this again.
    if (!m_current.isEmpty() || !m_pairing)
        return;
    if (m_queue.isEmpty()) {
        // A pad is paired and no other waits: no need to keep the user waiting for the time-out.
        if (m_discoveryOver || !m_paired.isEmpty())
            stopDiscoveryAndFinish();
        return;
    }
    m_current = m_queue.takeFirst();
    const QString name = deviceName(m_current);
    const QString path = m_current;
    const quint64 run = m_run;
    setCaption(QStringLiteral("Pairing “%1”…").arg(name));
    // The chain is built back to front: Pair, then trust, then connectDevice. Each step stops if
    // the run has changed.
    const auto connectDevice = [this, run, path, name] {
        call(path, kDevice, QStringLiteral("Connect"), {}, kCallTimeoutMs,
             [this, run, name](const QDBusMessage &reply) {
                 if (run != m_run)
                     return;
                 const bool failed = reply.type() == QDBusMessage::ErrorMessage;
                 // Counted as paired even when Connect fails. The failure text only adds the
                 // reason to the caption.
                 deviceDone(name, true, failed ? failureText(reply) : QString());
             });
    };
    const auto trust = [this, run, path, name, connectDevice] {
        call(path, kProperties, QStringLiteral("Set"),
             {kDevice, QStringLiteral("Trusted"), QVariant::fromValue(QDBusVariant(true))},
             kCallTimeoutMs, [this, run, name, connectDevice](const QDBusMessage &reply) {
                 if (run != m_run)
                     return;
                 if (reply.type() == QDBusMessage::ErrorMessage) {
                     deviceDone(name, false, failureText(reply));
                     return;
                 }
                 connectDevice();
             });
    };
    // Pair has a timeout of its own, kPairCallTimeoutMs, while the other calls use kCallTimeoutMs.
    call(path, kDevice, QStringLiteral("Pair"), {}, kPairCallTimeoutMs,
         [this, run, name, trust](const QDBusMessage &reply) {
             if (run != m_run)
                 return;
             // Paired meanwhile (the pad's own request, another tool): trust and connect it.
             if (reply.type() == QDBusMessage::ErrorMessage &&
                 reply.errorName() != u"org.bluez.Error.AlreadyExists") {
                 deviceDone(name, false, failureText(reply));
                 return;
             }
             trust();
         });
}

void BluetoothPairing::deviceDone(const QString &name, bool paired, const QString &failure)
{
    // Cleared before pairNext(), so the next queued device can start.
    m_current.clear();
    if (paired) {
        // The caption lists every pad paired in this run. For example, with A and B paired it
        // reads: Paired “A”, “B”.
        m_paired.append(name);
        QStringList quoted;
        for (const QString &each : std::as_const(m_paired))
            quoted << QStringLiteral("“%1”").arg(each);
        QString text = QStringLiteral("Paired ") + quoted.join(QStringLiteral(", "));
        // Paired and trusted: the pad connects by itself when it is next switched on.
        if (!failure.isEmpty()) {
            qCWarning(lcBluetooth)
                << "game pad" << name << "paired but could not connect:" << failure;
            text += QStringLiteral(" but could not connect: ") + failure;
        }
        setCaption(text);
    } else {
        qCWarning(lcBluetooth) << "game pad" << name << "not paired:" << failure;
        // Kept so that a run with no success ends by showing the last failure.
        m_lastFailure = QStringLiteral("Pairing failed: ") + failure;
        setCaption(m_lastFailure);
    }
    pairNext();
}

void BluetoothPairing::discoveryTimedOut()
{
    if (!m_pairing)
        return;
    // Marked over so considerDevice stops queuing devices. Devices already queued still get
    // paired, and pairNext() ends the run when the queue is empty.
    m_discoveryOver = true;
    // A pairing under way is finished first; pairNext() ends the run after it.
    if (m_current.isEmpty())
        pairNext();
}

void BluetoothPairing::stopDiscoveryAndFinish()
{
    // Stops at most once per run. pair() clears the flag.
    if (m_stopping)
        return;
    m_stopping = true;
    m_discoveryOver = true;
    m_discoveryTimer.stop();
    const quint64 run = m_run;
    // Ended either way: a failed stop (the adapter went away) leaves nothing for us to undo.
    call(m_adapter, kAdapter, QStringLiteral("StopDiscovery"), {}, kCallTimeoutMs,
         [this, run](const QDBusMessage &) {
             if (run != m_run || !m_pairing)
                 return;
             // The end caption prefers the success text, then the last failure, then "No
             // controller found".
             if (!m_paired.isEmpty())
                 finish(m_caption);
             else if (!m_lastFailure.isEmpty())
                 finish(m_lastFailure);
             else {
                 qCWarning(lcBluetooth)
                     << "pairing found no game pad within" << m_discoveryTimeoutMs << "ms";
                 finish(QStringLiteral("No controller found"));
             }
         });
}

void BluetoothPairing::finish(const QString &caption)
{
    // The run counter goes up first, so replies still in flight are ignored. finished is emitted
    // last, after the state and the properties are settled.
    ++m_run;
    m_discoveryTimer.stop();
    m_discovering = false;
    m_discoveryOver = true;
    m_queue.clear();
    m_current.clear();
    setCaption(caption);
    setPairing(false);
    emit finished();
}

QString BluetoothPairing::deviceName(const QString &path) const
{
    const QVariantMap properties = m_devices.value(path);
    // Uses the first of Alias, Name and Address that is not empty after trimming, else
    // "Controller".
    for (const char *key : {"Alias", "Name", "Address"}) {
        const QString value = properties.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("Controller");
}

QString BluetoothPairing::failureText(const QDBusMessage &reply)
{
    // BlueZ says it in a few words; a service that answers with a whole report (a Python
    // traceback) ends it with the line that matters.
    const QStringList lines = reply.errorMessage().split(u'\n', Qt::SkipEmptyParts);
    QString message = lines.isEmpty() ? QString() : lines.constLast().trimmed();
    // A longer message is cut to kMaxReasonLength − 1 characters plus "…", so it ends up exactly
    // kMaxReasonLength characters long.
    if (message.size() > kMaxReasonLength)
        message = message.left(kMaxReasonLength - 1) + u'…';
    if (!message.isEmpty())
        return message;
    const QString name = reply.errorName();
    // Falls back to the last dotted part of the error name, for example "org.bluez.Error.Failed"
    // gives "Failed". With no name at all, the generic text is used.
    return name.isEmpty() ? QStringLiteral("no answer from Bluetooth") : name.section(u'.', -1);
}

} // namespace zephyrola
