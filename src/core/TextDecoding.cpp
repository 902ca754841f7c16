#include "TextDecoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstring>

namespace zephyrola {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; the five undefined bytes map to the C1
// control of the same value, as browsers and iconv do.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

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

bool hasUtf8Bom(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

} // namespace

bool isValidUtf8(const QByteArray &bytes)
{
    // Game lists run to megabytes of mostly ASCII: skip eight plain bytes at a time and check each
    // multi-byte sequence by hand (no overlong forms, no surrogates, nothing above U+10FFFF).
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    const auto continuation = [&](qsizetype at) { return at < size && (data[at] & 0xC0) == 0x80; };
    while (i < size) {
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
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
            if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0))
                return false;
            i += 3;
        } else if (c < 0xF5) {
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            const unsigned char next = data[i + 1];
            if ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

QString decodeText(const QByteArray &bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(hasUtf8Bom(bytes) ? bytes.mid(3) : bytes);
    return decodeCp1252(bytes);
}

QByteArray toUtf8Document(const QByteArray &bytes)
{
    if (isValidUtf8(bytes))
        return bytes;
    QByteArray utf8 = decodeCp1252(bytes).toUtf8();
    // The declaration names the encoding the bytes were in; after re-encoding they are UTF-8.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^(\s*<\?xml[^>]*?encoding\s*=\s*)(["'])[^"']*\2)"));
    const QString head = QString::fromUtf8(utf8.left(256));
    const auto match = declaration.match(head);
    if (match.hasMatch()) {
        const QByteArray prefix = match.captured(1).toUtf8();
        const QByteArray quote = match.captured(2).toUtf8();
        utf8 = prefix + quote + "UTF-8" + quote + utf8.mid(match.captured(0).toUtf8().size());
    }
    return utf8;
}

} // namespace zephyrola
