#pragma once

#include <QByteArray>
#include <QString>

namespace zephyrola {

// Writes files so that a reader, or a crash at any moment, sees either the old content or the new
// one: the bytes go to a fresh file beside the target (never through a link), are flushed to disk
// and renamed over the target in one step. A link at the target is replaced, never followed.
class AtomicFile
{
public:
    static bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

    // Flushes a file's or a folder's content to disk.
    static bool sync(const QString &path);
    // Renames `from` over `to` in one step and flushes the folder that holds `to`.
    static bool replace(const QString &from, const QString &to, QString *error = nullptr);
    // A fresh name beside `path` that no lookup by name or extension matches:
    // ".<name>.<tag>-<random>".
    static QString temporaryNameBeside(const QString &path, const QString &tag);
};

} // namespace zephyrola
