/*
 * Turns the bytes of downloaded text files into text, or into a UTF-8 document for an XML reader,
 * picking the encoding from the bytes alone. UTF-16 is recognised first by its byte-order mark or
 * a zero byte beside a leading "<". Otherwise the bytes are checked as strict UTF-8 with a fast
 * skip over ASCII runs. Anything else is read as Windows-1252 through the 32-entry table for
 * 0x80-0x9F. toUtf8Document also rewrites the XML declaration's encoding once the bytes have been
 * re-encoded.
 */
#include "base/TextDecoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zephyrola {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; the five undefined bytes map to the C1
// control of the same value, as browsers and iconv do.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Each byte becomes exactly one QChar, so the string is sized once to the byte count and filled in
// place.
QString decodeCp1252(const QByteArray &bytes)
{
    QString out;
    out.resize(bytes.size());
    QChar *dst = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *dst++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

// A document saved as UTF-16: with a byte-order mark, or starting "<" with a zero byte beside it.
std::optional<QStringConverter::Encoding> utf16Encoding(const QByteArray &bytes)
{
    // "<" followed by a zero byte is how an XML document begins in little-endian UTF-16 without a
    // mark; a zero byte before it means big-endian.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArrayView("<\0", 2)))
        return QStringConverter::Utf16LE;
    if (bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0<", 2)))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

bool hasUtf8Bom(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

} // namespace

bool isValidUtf8(const QByteArray &bytes)
{
    // Game lists run to megabytes of mostly ASCII: skip plain bytes a word at a time and check each
    // multi-byte sequence by hand (no overlong forms, no surrogates, nothing above U+10FFFF).
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    // Bounds-checked, so a multi-byte lead at the end of the buffer fails as a truncated sequence
    // instead of reading past it.
    const auto continuation = [&](qsizetype at) { return at < size && (data[at] & 0xC0) == 0x80; };
    while (i < size) {
#ifdef __SSE2__
        // movemask gathers the high bit of all 64 bytes; any set bit means a non-ASCII byte
        // somewhere in the block, and the narrower loops below find it.
        while (i + 64 <= size) {
            const auto *block = reinterpret_cast<const __m128i *>(data + i);
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                             _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
            if (_mm_movemask_epi8(any))
                break;
            i += 64;
        }
#endif
        while (i + 32 <= size) {
            quint64 words[4];
            std::memcpy(words, data + i, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL)
                break;
            i += 32;
        }
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        // The fast loops may have consumed everything, so check before reading data[i].
        if (i >= size)
            break;
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
        } else if (c < 0xC2) {
            return false;
        } else if (c < 0xE0) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (c < 0xF0) {
            if (!continuation(i + 1) || !continuation(i + 2))
                return false;
            const unsigned char next = data[i + 1];
            // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one of
            // 0xA0 or more would encode a UTF-16 surrogate.
            if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0))
                return false;
            i += 3;
        } else if (c < 0xF5) {
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            const unsigned char next = data[i + 1];
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one of 0x90 or more lies
            // above U+10FFFF.
            if ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// UTF-16 must be tested before UTF-8: ASCII text in UTF-16 is also valid UTF-8, because its zero
// bytes are plain ASCII.
QString decodeText(const QByteArray &bytes)
{
    if (const auto utf16 = utf16Encoding(bytes)) {
        QStringDecoder decoder(*utf16);
        return decoder.decode(bytes);
    }
    if (isValidUtf8(bytes))
        return QString::fromUtf8(hasUtf8Bom(bytes) ? bytes.mid(3) : bytes);
    return decodeCp1252(bytes);
}

QByteArray toUtf8Document(const QByteArray &bytes)
{
    QByteArray utf8;
    if (const auto utf16 = utf16Encoding(bytes)) {
        QStringDecoder decoder(*utf16);
        utf8 = QString(decoder.decode(bytes)).toUtf8();
    } else if (isValidUtf8(bytes)) {
        // Valid UTF-8 goes back untouched, so its declaration and any byte-order mark stay as they
        // were.
        return bytes;
    } else {
        utf8 = decodeCp1252(bytes).toUtf8();
    }
    // The declaration names the encoding the bytes were in; after re-encoding they are UTF-8.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^(\s*<\?xml[^>]*?encoding\s*=\s*)(["'])[^"']*\2)"));
    // Only the first 256 bytes are searched, since the declaration can only open the document.
    const QString head = QString::fromUtf8(utf8.left(256));
    const auto match = declaration.match(head);
    if (match.hasMatch()) {
        const QByteArray prefix = match.captured(1).toUtf8();
        const QByteArray quote = match.captured(2).toUtf8();
        // Example: encoding='windows-1252' becomes encoding='UTF-8', keeping the original quote.
        // The match is anchored at the start, so the matched text's UTF-8 length is exactly where
        // the rest of the document resumes.
        utf8 = prefix + quote + "UTF-8" + quote + utf8.mid(match.captured(0).toUtf8().size());
    }
    return utf8;
}

} // namespace zephyrola
