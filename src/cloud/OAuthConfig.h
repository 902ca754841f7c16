#pragma once

#include <QString>

namespace zephyrola {

// The OAuth client this build signs in as. The identifier is fixed at build time; the secret is
// read from the packaged configuration file beside the program (key "GoogleDriveOAuthClientSecret")
// on every read, never from the source. Nothing is cached.
class OAuthConfig
{
public:
    OAuthConfig(const QString &clientID, const QString &configFile);
    // The build's identifier and zephyrola.json beside the running program.
    static OAuthConfig fromBuild();

    // Google's client-id domain: every registered identifier ends with it.
    static inline const QString clientIDSuffix = QStringLiteral(".apps.googleusercontent.com");
    static inline const QString secretKey = QStringLiteral("GoogleDriveOAuthClientSecret");
    static inline const QString configFileName = QStringLiteral("zephyrola.json");

    QString clientID() const { return m_clientID; }
    // The secret, or empty when the file, the key or a text value is missing.
    QString clientSecret() const;
    // The identifier has Google's form and a secret is present that is not an unexpanded "$(…)"
    // build reference. Looks only at form; asks Google nothing.
    bool isConfigured() const;
    QString configFile() const { return m_configFile; }

private:
    QString m_clientID;
    QString m_configFile;
};

} // namespace zephyrola
