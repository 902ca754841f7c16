/*
 * Checks the addresses the sign-in and sync will use, and compares two addresses' origins. A URL
 * passes when it has a host, no user info, and either https or http whose host parses as a
 * loopback IP literal. The instance check applies that test to all four endpoints.
 */
#include "cloud/GoogleEndpoints.h"

#include <QHostAddress>

namespace zephyrola {

bool GoogleEndpoints::isAcceptable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    // Names such as "localhost" are not trusted to resolve to this machine.
    const QHostAddress address(url.host());
    return scheme == u"http" && !address.isNull() && address.isLoopback();
}

bool GoogleEndpoints::isAcceptable() const
{
    return isAcceptable(authorization) && isAcceptable(token) && isAcceptable(userInfo) &&
           isAcceptable(driveFiles);
}

bool GoogleEndpoints::sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        return url.port(url.scheme().toLower() == u"https" ? 443 : 80);
    };
    return a.scheme().toLower() == b.scheme().toLower() &&
           a.host().toLower() == b.host().toLower() && defaultPort(a) == defaultPort(b);
}

} // namespace zephyrola
