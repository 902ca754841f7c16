/*
 * Turns a stored token into compact JSON and back. The expiry is written as seconds since
 * 2001-01-01 UTC, as a double; for example, 2001-01-01 00:01:30 UTC becomes 90. fromJson accepts
 * only an object with string tokens, a numeric expiry, and an email that is a string, null or
 * absent.
 */
#include "cloud/StoredToken.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace zephyrola {

QDateTime StoredToken::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

QByteArray StoredToken::toJson() const
{
    QJsonObject object{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("expiresAt"), double(referenceDate().msecsTo(expiresAt.toUTC())) / 1000.0},
    };
    if (email)
        object.insert(QStringLiteral("email"), *email);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<StoredToken> StoredToken::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue access = object.value(QStringLiteral("accessToken"));
    const QJsonValue refresh = object.value(QStringLiteral("refreshToken"));
    const QJsonValue expires = object.value(QStringLiteral("expiresAt"));
    const QJsonValue mail = object.value(QStringLiteral("email"));
    if (!access.isString() || !refresh.isString() || !expires.isDouble())
        return std::nullopt;
    // A null email reads the same as an absent one; any other non-string type rejects the whole
    // token.
    if (!mail.isUndefined() && !mail.isNull() && !mail.isString())
        return std::nullopt;
    StoredToken token;
    token.accessToken = access.toString();
    token.refreshToken = refresh.toString();
    // An instant more than about 300,000 years away either way is held as that far: long expired
    // or far off, as it was, but within what a date and a count of milliseconds can hold.
    constexpr double farSeconds = 1e13;
    // A stored value of 1e20 becomes 1e13 seconds, which is 1e16 milliseconds and fits qRound64
    // and addMSecs.
    const double seconds = std::clamp(expires.toDouble(), -farSeconds, farSeconds);
    token.expiresAt = referenceDate().addMSecs(qRound64(seconds * 1000.0));
    if (mail.isString())
        token.email = mail.toString();
    return token;
}

} // namespace zephyrola
