#pragma once

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace zephyrola::test {

// A real Secret Service for one test process: a private D-Bus session bus and gnome-keyring's
// secrets component on it, its login keyring created and unlocked with an empty password, kept in
// the test's own home. Never the user's bus or keyring. start() says why when it cannot run.
class SecretServiceSession
{
public:
    ~SecretServiceSession() { stop(); }

    QString start()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        if (!m_runtime.isValid())
            return QStringLiteral("no temporary runtime folder");
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        // QtKeychain picks its back end by desktop; with none named it takes the Secret Service.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");

        if (const QString problem = zephyrola::test::startPrivateBus(m_bus, &m_address);
            !problem.isEmpty())
            return problem;
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        m_keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
        m_keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                QStringLiteral("--components=secrets")});
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start();
        if (!m_keyring.waitForStarted(10000))
            return QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
        // An empty password line unlocks (or creates) the login keyring; without the line break
        // the daemon reads no password at all and makes no keyring.
        m_keyring.write("\n");
        m_keyring.closeWriteChannel();

        QDBusConnection bus = connection();
        if (!bus.isConnected())
            return QStringLiteral("cannot connect to the private bus: ") +
                   bus.lastError().message();
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (m_keyring.state() != QProcess::Running)
                return QStringLiteral("gnome-keyring-daemon ended: ") +
                       QString::fromUtf8(m_keyring.readAllStandardOutput());
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) &&
                !defaultCollection().isEmpty())
                return {};
            QTest::qWait(100);
        }
        return QStringLiteral("the Secret Service did not appear on the bus with a default "
                              "collection");
    }

    QDBusConnection connection() const
    {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("zephyrola-test-secrets"));
    }

    // The object path of the "default" collection alias, or empty.
    QString defaultCollection() const
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"),
                               QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"), connection());
        const QDBusReply<QDBusObjectPath> reply =
            service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        if (!reply.isValid() || reply.value().path() == u"/")
            return {};
        return reply.value().path();
    }

    // Items in the Secret Service whose attributes include all of these.
    int countItems(const QMap<QString, QString> &attributes) const
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"),
                               QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"), connection());
        const QDBusMessage reply =
            service.call(QStringLiteral("SearchItems"), QVariant::fromValue(attributes));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return -1;
        const auto paths = [](const QVariant &value) {
            return qdbus_cast<QList<QDBusObjectPath>>(value).size();
        };
        return int(paths(reply.arguments().at(0)) + paths(reply.arguments().at(1)));
    }

    QString address() const { return m_address; }

private:
    void stop() { zephyrola::test::stopProcesses({&m_keyring, &m_bus}); }

    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/zephyrola-runtime-XXXXXX")};
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};

} // namespace zephyrola::test
