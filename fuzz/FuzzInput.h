#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// What the fuzz targets share: the input as bytes, a file holding it for readers that take a
// path, and a check that ends the run (and so names the input as a finding) when a result breaks
// what the reader promises.
namespace zephyrola::fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input written to one private file of this process, replaced on every call and removed
// when the process ends.
inline QString asFile(const uint8_t *data, size_t size)
{
    static const QString path = [] {
        const QString p = QDir::tempPath() + QStringLiteral("/zephyrola-fuzz-%1").arg(::getpid());
        std::atexit([] {
            QFile::remove(QDir::tempPath() + QStringLiteral("/zephyrola-fuzz-%1").arg(::getpid()));
        });
        return p;
    }();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

// Ends the run with the broken promise named; the fuzzer keeps the input as a crash.
inline void require(bool holds, const char *promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

} // namespace zephyrola::fuzz
