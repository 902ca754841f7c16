// Colour attributes: any text gives a number without a fault, and the same number as a plain
// second reading of the rule written independently below; blanks around the text change nothing.
#include "FuzzInput.h"
#include "themes/HSColor.h"

#include <optional>
#include <string_view>

namespace {

// The colour rule read the slow and obvious way: trim tabs and space separators, take "0x" in
// any case as the hexadecimal prefix, an optional sign, then the digits of the base looked up in
// a table, summed in 128 bits and checked against the 64-bit range at the end.
int64_t referenceColour(const QString &text)
{
    // Line breaks are blanks to QChar::isSpace but stay in a colour.
    const auto blank = [](QChar c) {
        const char16_t u = c.unicode();
        return c.isSpace() && u != u'\n' && u != u'\v' && u != u'\f' && u != u'\r' && u != 0x85 &&
               u != 0x2028 && u != 0x2029;
    };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    const QString rest = text.mid(from, to - from);
    int base = 10;
    qsizetype at = 0;
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        at = 2;
    }
    bool negative = false;
    if (at < rest.size() && (rest.at(at) == u'+' || rest.at(at) == u'-')) {
        negative = rest.at(at) == u'-';
        ++at;
    }
    if (at == rest.size())
        return 0;
    constexpr std::u16string_view digits = u"0123456789abcdef";
    __int128 value = 0;
    for (; at < rest.size(); ++at) {
        const size_t digit = digits.substr(0, size_t(base)).find(rest.at(at).toLower().unicode());
        if (digit == std::u16string_view::npos)
            return 0;
        value = value * base + __int128(digit);
        if (value > (__int128(1) << 63))
            return 0;
    }
    if (negative)
        value = -value;
    if (value > INT64_MAX || value < INT64_MIN)
        return 0;
    return int64_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const int64_t value = parseHSColor(text);
    if (value != referenceColour(text)) {
        std::fprintf(stderr, "\"%s\" reads as %lld, the rule gives %lld\n", qPrintable(text),
                     static_cast<long long>(value), static_cast<long long>(referenceColour(text)));
        fuzz::require(false, "a colour reads as the rule says");
    }
    fuzz::require(parseHSColor(QStringLiteral(" \t") + text + QStringLiteral("\t ")) == value,
                  "blanks around a colour change nothing");
    fuzz::require(parseHSColor(std::nullopt) == 0, "no colour reads as black");
    return 0;
}
