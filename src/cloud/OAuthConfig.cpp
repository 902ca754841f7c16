/*
 * Holds the build's OAuth client identifier and the path of the configuration file that holds the
 * secret. The secret is read again from that file on each call, and isConfigured judges only the
 * form of both values.
 */
#include "cloud/OAuthConfig.h"

#include "base/RegularFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace zephyrola {

OAuthConfig::OAuthConfig(const QString &clientID, const QString &configFile)
    : m_clientID(clientID), m_configFile(configFile)
{
}

OAuthConfig OAuthConfig::fromBuild()
{
    return OAuthConfig(QStringLiteral(ZEPHYROLA_GOOGLE_CLIENT_ID),
                       QCoreApplication::applicationDirPath() + u'/' + configFileName);
}

QString OAuthConfig::clientSecret() const
{
    // A packaged configuration is a small regular file; anything else is not ours.
    const std::optional<QByteArray> bytes = RegularFile::read(m_configFile, 64 * 1024);
    if (!bytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue value = document.object().value(secretKey);
    // Invalid JSON, a non-object document, a missing key or a non-string value all give an empty
    // secret.
    return value.isString() ? value.toString() : QString();
}

bool OAuthConfig::isConfigured() const
{
    if (!m_clientID.endsWith(clientIDSuffix))
        return false;
    const QString secret = clientSecret();
    // A secret still containing "$(" is treated as unset, as is an empty one.
    return !secret.isEmpty() && !secret.contains(u"$(");
}

} // namespace zephyrola
