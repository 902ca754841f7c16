#pragma once

#include <QUrl>

namespace zephyrola {

// Where the sign-in and the sync talk to Google. The defaults are Google's own; tests point them at
// a server on 127.0.0.1. Only https addresses are accepted, and plain http on a loopback address.
struct GoogleEndpoints
{
    // Opened in the browser, never requested by the program itself.
    QUrl authorization{QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")};
    QUrl token{QStringLiteral("https://oauth2.googleapis.com/token")};
    QUrl userInfo{QStringLiteral("https://www.googleapis.com/oauth2/v3/userinfo")};
    // Drive v3 files: listings are GETs of this address, a file's body is below it.
    QUrl driveFiles{QStringLiteral("https://www.googleapis.com/drive/v3/files")};

    static inline const QString scope =
        QStringLiteral("openid email https://www.googleapis.com/auth/drive.readonly");

    // https with a host, or http on a loopback address (127.0.0.0/8, ::1); no user name or
    // password.
    static bool isAcceptable(const QUrl &url);
    // All four addresses are acceptable.
    bool isAcceptable() const;
    // Scheme, host and port are the same.
    static bool sameOrigin(const QUrl &a, const QUrl &b);
};

} // namespace zephyrola
