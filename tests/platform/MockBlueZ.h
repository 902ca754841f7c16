#pragma once

#include "PrivateBus.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace zephyrola::test {

// One method of a dbusmock object: name, in and out signatures, Python code (D-Bus "(ssss)").
struct MockMethod
{
    QString name;
    QString in;
    QString out;
    QString code;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const MockMethod &method)
{
    argument.beginStructure();
    argument << method.name << method.in << method.out << method.code;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, MockMethod &method)
{
    argument.beginStructure();
    argument >> method.name >> method.in >> method.out >> method.code;
    argument.endStructure();
    return argument;
}

} // namespace zephyrola::test

Q_DECLARE_METATYPE(zephyrola::test::MockMethod)

namespace zephyrola::test {

// A private D-Bus bus of one test, and on it (when asked) python-dbusmock's BlueZ 5 template
// standing in for bluetoothd: adapters and devices are added through its org.bluez.Mock interface,
// and every object records the calls it got. Never the machine's own buses.
class MockBlueZ
{
public:
    ~MockBlueZ() { stop(); }

    // Starts the private bus; says why when it cannot.
    QString startBus()
    {
        if (const QString problem = zephyrola::test::startPrivateBus(m_bus, &m_address);
            !problem.isEmpty())
            return problem;
        static QAtomicInteger<int> serial;
        m_name = QStringLiteral("mockbluez-%1").arg(serial.fetchAndAddRelaxed(1));
        if (!control().isConnected())
            return QStringLiteral("cannot connect to the private bus");
        return {};
    }

    // Starts the mock bluetoothd on the private bus and waits until it owns org.bluez.
    QString startBlueZ()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
        m_mock.setProcessEnvironment(environment);
        // Debian's interpreter: the module lives in its dist-packages.
        m_mock.setProgram(QStringLiteral("/usr/bin/python3"));
        m_mock.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"),
                             QStringLiteral("--session"), QStringLiteral("--template"),
                             QStringLiteral("bluez5")});
        m_mock.setStandardOutputFile(QProcess::nullDevice());
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start();
        if (!m_mock.waitForStarted(10000))
            return QStringLiteral("python3 -m dbusmock did not start: ") + m_mock.errorString();
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (m_mock.state() != QProcess::Running)
                return QStringLiteral("dbusmock ended (is python3-dbusmock installed?)");
            if (control().interface()->isServiceRegistered(QStringLiteral("org.bluez")))
                return {};
            QTest::qWait(50);
        }
        return QStringLiteral("the mock BlueZ did not appear on the bus");
    }

    // A connection of its own for the code under test.
    QDBusConnection connectionForTest()
    {
        return QDBusConnection::connectToBus(m_address, m_name + QStringLiteral("-test"));
    }

    QDBusMessage mockCall(const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = control().call(message, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning().noquote() << method << "failed:" << reply.errorMessage();
        return reply;
    }

    // Adds an adapter; its object path.
    QString addAdapter(const QString &device = QStringLiteral("hci0"))
    {
        return firstString(mockCall(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"),
                                    QStringLiteral("AddAdapter"),
                                    {device, QStringLiteral("zephyrola-test")}));
    }

    // Adds an unpaired device, announced with no icon and no appearance; its object path.
    QString addDevice(const QString &address, const QString &alias,
                      const QString &adapter = QStringLiteral("hci0"))
    {
        return firstString(mockCall(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"),
                                    QStringLiteral("AddDevice"), {adapter, address, alias}));
    }

    // Adds an unpaired device under hci0 that is announced with all its properties at once (as
    // bluetoothd does for a device it already knows the class of). Pair, Connect and the Trusted
    // property behave as on a real device.
    QString addAnnouncedDevice(const QString &address, const QString &alias,
                               const QVariantMap &extra)
    {
        qDBusRegisterMetaType<MockMethod>();
        qDBusRegisterMetaType<QList<MockMethod>>();
        const QString path =
            QStringLiteral("/org/bluez/hci0/dev_") + QString(address).replace(u':', u'_');
        QVariantMap properties = {
            {QStringLiteral("Address"), address},
            {QStringLiteral("Alias"), alias},
            {QStringLiteral("Name"), alias},
            {QStringLiteral("Adapter"), QVariant::fromValue(QDBusObjectPath("/org/bluez/hci0"))},
            {QStringLiteral("Paired"), false},
            {QStringLiteral("Trusted"), false},
            {QStringLiteral("Connected"), false},
        };
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            properties.insert(it.key(), it.value());
        // Sets a Device1 flag and tells it, as bluetoothd does.
        const auto setFlag = [](const char *name) {
            return QStringLiteral("self.UpdateProperties('org.bluez.Device1', "
                                  "{'%1': dbus.Boolean(True, variant_level=1)})")
                .arg(QLatin1String(name));
        };
        const QList<MockMethod> methods = {
            {QStringLiteral("Pair"), QString(), QString(), setFlag("Paired")},
            {QStringLiteral("Connect"), QString(), QString(), setFlag("Connected")},
            // dbusmock leaves announcing an added object to its caller.
            {QStringLiteral("Announce"), QString(), QString(),
             QStringLiteral("self.object_manager_emit_added(self.path)")},
        };
        mockCall(
            QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("AddObject"),
            {path, QStringLiteral("org.bluez.Device1"), properties, QVariant::fromValue(methods)});
        mockCall(path, QStringLiteral("org.bluez.Device1"), QStringLiteral("Announce"), {});
        return path;
    }

    // Changes Device1 properties as bluetoothd does when it learns more of a device.
    void updateDevice(const QString &path, const QVariantMap &properties)
    {
        mockCall(path, QStringLiteral("org.freedesktop.DBus.Mock"),
                 QStringLiteral("UpdateProperties"),
                 {QStringLiteral("org.bluez.Device1"), properties});
    }

    // Replaces a method of an object by Python code (run by dbusmock).
    void replaceMethod(const QString &path, const QString &interface, const QString &method,
                       const QString &code)
    {
        mockCall(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"),
                 {interface, method, QString(), QString(), code});
    }

    QVariant property(const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = mockCall(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"), {interface, name});
        if (reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // How often the object's method was called.
    int callCount(const QString &path, const QString &method)
    {
        const QDBusMessage reply = mockCall(path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                            QStringLiteral("GetMethodCalls"), {method});
        if (reply.arguments().isEmpty())
            return -1;
        const QDBusArgument calls = reply.arguments().constFirst().value<QDBusArgument>();
        int count = 0;
        calls.beginArray();
        while (!calls.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            calls.beginStructure();
            calls >> time >> arguments;
            calls.endStructure();
            ++count;
        }
        calls.endArray();
        return count;
    }

    void stop()
    {
        zephyrola::test::stopProcesses({&m_mock, &m_bus});
        if (!m_name.isEmpty()) {
            QDBusConnection::disconnectFromBus(m_name);
            QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-test"));
        }
    }

private:
    QDBusConnection control() { return QDBusConnection::connectToBus(m_address, m_name); }

    static QString firstString(const QDBusMessage &reply)
    {
        return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
    }

    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
    QString m_name;
};

} // namespace zephyrola::test
