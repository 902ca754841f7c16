#pragma once

#include <QString>

namespace zephyrola {

// Why a sign-in, a refresh or an authorization header failed, with the text the user sees.
struct AuthError
{
    enum class Kind
    {
        google,              // Google's own message, carried unchanged
        cannotOpenBrowser,   // "Could not open the web browser."
        invalidResponse,     // "Google returned an invalid response."
        missingCode,         // "Google did not return an authorization code."
        missingRefreshToken, // "Google did not return a reusable login token."
        notSignedIn,         // "Sign in with Google before syncing."
        stateMismatch,       // "The Google callback could not be verified."
        timedOut,            // the browser step was not finished in time
        platform,            // a network, listener or decoding failure, described by detail
    };
    Kind kind = Kind::invalidResponse;
    QString detail;

    QString description() const;
};

} // namespace zephyrola
