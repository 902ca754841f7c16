/*
 * Maps each failure kind to the sentence shown to the user, passing through the carried detail for
 * Google's own and platform failures.
 */
#include "cloud/AuthError.h"

namespace zephyrola {

QString AuthError::description() const
{
    switch (kind) {
    case Kind::google:
    case Kind::platform:
        // Only these two kinds use detail; for every other kind detail is ignored.
        return detail;
    case Kind::cannotOpenBrowser:
        return QStringLiteral("Could not open the web browser.");
    case Kind::invalidResponse:
        return QStringLiteral("Google returned an invalid response.");
    case Kind::missingCode:
        return QStringLiteral("Google did not return an authorization code.");
    case Kind::missingRefreshToken:
        return QStringLiteral("Google did not return a reusable login token.");
    case Kind::notSignedIn:
        return QStringLiteral("Sign in with Google before syncing.");
    case Kind::stateMismatch:
        return QStringLiteral("The Google callback could not be verified.");
    case Kind::timedOut:
        return QStringLiteral("The browser sign-in was not finished in time. Try again.");
    }
    // Reached only for a kind value outside the listed enumerators, which then gives an empty
    // string.
    return {};
}

} // namespace zephyrola
