#include "TextDecoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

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
    // Fast path: pure ASCII needs no decoder.
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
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
