#pragma once

#include <QByteArray>
#include <QString>

namespace zephyrola {

// What a package file held when the editor read it (its size and a digest of its bytes), so that
// a save can tell whether anyone (a sync, another editor) has changed the package since. Told by
// content, not by times: a file system's coarse times, or a copy that keeps them, hide a change.
// Links are followed: the state is that of the file a link points to.
struct PackageState
{
    bool exists = false;
    qint64 bytes = -1;
    QByteArray digest; // SHA-256 of the content; empty when it could not be read

    // The state of `path` now (reads the whole file).
    static PackageState of(const QString &path);
    // SHA-256 of a file's content; empty when it cannot be read.
    static QByteArray digestOf(const QString &path);

    // True when `path` holds the same bytes now. A file that is gone, is no longer a plain file
    // or cannot be read is not the same.
    bool sameAs(const QString &path) const;
};

} // namespace zephyrola
