/*
 * Decompresses a zlib stream into a buffer grown in bounded chunks, and stops as soon as the
 * output would pass maxBytes. Every exit path calls inflateEnd(), so the zlib state is released
 * whether the call returns or throws.
 */
#include "swf/SwfInflate.h"

#include "swf/SwfError.h"

#include <zlib.h>

namespace zephyrola {

QByteArray SwfInflate::inflate(QByteArrayView data, qsizetype maxBytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw SwfError("zlib unavailable");
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    // avail_in is a zlib uInt, so the input length is clamped to its range.
    stream.avail_in = uInt(std::min<qsizetype>(data.size(), std::numeric_limits<uInt>::max()));
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // This check runs before each step, so output that reaches maxBytes without the stream's
        // end is refused.
        if (out.size() >= maxBytes) {
            inflateEnd(&stream);
            throw SwfError("compressed data expands beyond the limit");
        }
        // At most 1 MiB is added per step, so the buffer grows only as far as data actually
        // arrives.
        const qsizetype chunk = std::min<qsizetype>(maxBytes - out.size(), 1 << 20);
        const qsizetype before = out.size();
        out.resize(before + chunk);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        stream.avail_out = uInt(chunk);
        status = ::inflate(&stream, Z_NO_FLUSH);
        // The buffer is cut back to the bytes zlib produced.
        out.resize(before + (chunk - qsizetype(stream.avail_out)));
        if (status == Z_STREAM_END)
            break;
        // Running out of input with output room left means the stream stopped before its end.
        // Z_BUF_ERROR means no progress was possible. Any other status means the data is corrupt.
        if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
            inflateEnd(&stream);
            throw SwfError(status == Z_OK || status == Z_BUF_ERROR ? "truncated compressed data"
                                                                   : "corrupt compressed data");
        }
    }
    inflateEnd(&stream);
    return out;
}

} // namespace zephyrola
