#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace zephyrola {

// The sign-in kept in the Secret Service under the account "google-drive-oauth", as one compact
// JSON object: "accessToken", "refreshToken", "expiresAt" (seconds since 2001-01-01 00:00:00 UTC,
// fractional) and, only when known, "email".
struct StoredToken
{
    QString accessToken;
    QString refreshToken;
    // Absolute: the moment the token reply arrived plus its lifetime.
    QDateTime expiresAt;
    // The account's address as the user-info endpoint reported it at sign-in.
    std::optional<QString> email;

    QByteArray toJson() const;
    // Nothing when a required key is missing or of another type; unknown keys are ignored and a
    // null "email" reads as none.
    static std::optional<StoredToken> fromJson(const QByteArray &json);

    // 2001-01-01 00:00:00 UTC, the origin of "expiresAt".
    static QDateTime referenceDate();
};

} // namespace zephyrola
