#pragma once

#include <QByteArray>

namespace zephyrola {

// zlib decompression with a ceiling on the output, so a small hostile stream cannot expand into
// gigabytes.
class SwfInflate
{
public:
    // The whole stream, decompressed; throws SwfError when it is corrupt, truncated or would give
    // more than `maxBytes` bytes.
    static QByteArray inflate(QByteArrayView data, qsizetype maxBytes);
};

} // namespace zephyrola
