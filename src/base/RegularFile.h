#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace zephyrola {

// Opens outside files (packages, lists, pictures, clips) so that a FIFO, a device or a folder
// under a file's name never blocks or misleads a reader: the file is opened without blocking and
// must be a regular file (a link to one is fine).
namespace RegularFile {

// True when `path` names a regular file, following links; never opens it.
bool exists(const QString &path);

// A read-only descriptor of the regular file at `path` (close-on-exec), or -1.
int openDescriptor(const QString &path);

// Opens `file` read-only on the regular file at `path`; false (and `file` closed) otherwise.
bool open(QFile &file, const QString &path);

// The whole file, or nothing when it is not a regular file, cannot be read or is larger than
// `maxBytes`; `problem` (when given) then says which, for the log.
std::optional<QByteArray> read(const QString &path, qint64 maxBytes, QString *problem = nullptr);

} // namespace RegularFile

} // namespace zephyrola
