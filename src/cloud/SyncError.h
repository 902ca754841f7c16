#pragma once

#include <QString>

namespace zephyrola {

// Why a sync run ended early, with the status text the user sees.
struct SyncError
{
    enum class Kind
    {
        // A Drive name that would not stay inside the library: "Refusing unsafe path ‘…’."
        unsafePath,
        // Drive's own answer: "Google Drive: …"
        drive,
        // Anything else (network, sign-in, file system): "Sync failed: …"
        other,
    };
    Kind kind = Kind::other;
    // The refused relative path, Drive's message, or the failure's description.
    QString detail;

    QString description() const;
    // The status text the run ends with.
    QString statusText() const;
};

} // namespace zephyrola
