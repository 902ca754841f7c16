#include "cloud/OAuthConfig.h"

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
    QFile file(m_configFile);
    // A packaged configuration is small; anything larger is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue value = document.object().value(secretKey);
    return value.isString() ? value.toString() : QString();
}

bool OAuthConfig::isConfigured() const
{
    if (!m_clientID.endsWith(clientIDSuffix))
        return false;
    const QString secret = clientSecret();
    return !secret.isEmpty() && !secret.contains(u"$(");
}

} // namespace zephyrola
