/*
 * Turns a launch failure into one user-facing message. Each factory stores a kind and its strings
 * in a fixed order, and message() renders them. The constructor also renders the message once and
 * keeps it as UTF-8.
 */
#include "core/LaunchError.h"

namespace zephyrola {

// m_utf8 is computed from message(), which reads m_kind and m_payload. Those two members must be
// declared before m_utf8, because members initialise in declaration order.
LaunchError::LaunchError(Kind kind, const QStringList &payload)
    : m_kind(kind), m_payload(payload), m_utf8(message().toUtf8())
{
}

LaunchError LaunchError::missingEmulator(const QString &which)
{
    return LaunchError(Kind::missingEmulator, {which});
}

LaunchError LaunchError::romNotFound(const QString &gameName)
{
    return LaunchError(Kind::romNotFound, {gameName});
}

LaunchError LaunchError::launchFailed(const QString &description)
{
    return LaunchError(Kind::launchFailed, {description});
}

LaunchError LaunchError::missingBIOS(const QString &system, const QString &biosFile,
                                     const QString &folder)
{
    // The order here must match what message() reads: at(0) is the system, at(1) the BIOS file and
    // at(2) the folder.
    return LaunchError(Kind::missingBIOS, {system, biosFile, folder});
}

QString LaunchError::message() const
{
    // value() returns an empty string for an index past the end, so a short payload leaves blanks
    // instead of failing.
    const auto at = [this](int i) { return m_payload.value(i); };
    switch (m_kind) {
    case Kind::missingEmulator:
        return QStringLiteral("Emulator not found at:\n") + at(0);
    case Kind::romNotFound:
        return QStringLiteral("Could not find a ROM file for \u201c") + at(0) +
               QStringLiteral("\u201d in the configured ROM folder.");
    case Kind::launchFailed:
        return QStringLiteral("Failed to launch emulator:\n") + at(0);
    case Kind::missingBIOS:
        return at(0) + QStringLiteral(" needs its system BIOS to run.\n\nPut \u201c") + at(1) +
               QStringLiteral("\u201d into:\n") + at(2) +
               QStringLiteral("\n\nAdd that one file and your games will launch.");
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

} // namespace zephyrola
