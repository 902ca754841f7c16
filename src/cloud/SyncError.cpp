/*
 * Builds the status text for a failed sync: description() prefixes the detail according to its
 * kind, and statusText() adds "Sync failed: " only for the other kind.
 */
#include "cloud/SyncError.h"

namespace zephyrola {

QString SyncError::description() const
{
    switch (kind) {
    case Kind::unsafePath:
        return QStringLiteral("Refusing unsafe path ‘") + detail + QStringLiteral("’.");
    case Kind::drive:
        return QStringLiteral("Google Drive: ") + detail;
    case Kind::other:
        return detail;
    }
    // Reached only when kind holds none of the listed enumerators; the bare detail is shown.
    return detail;
}

QString SyncError::statusText() const
{
    return kind == Kind::other ? QStringLiteral("Sync failed: ") + detail : description();
}

} // namespace zephyrola
