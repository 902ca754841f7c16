// Colour attributes: any text gives a number without a fault; blanks around the text change
// nothing, and a plain decimal number reads as itself.
#include "FuzzInput.h"
#include "themes/HSColor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const int64_t value = parseHSColor(text);
    fuzz::require(parseHSColor(QStringLiteral(" \t") + text + QStringLiteral("\t ")) == value,
                  "blanks around a colour change nothing");
    // Up to 18 decimal digits and nothing else: a number that cannot overflow.
    bool digitsOnly = !text.isEmpty() && text.size() <= 18;
    qint64 number = 0;
    for (const QChar c : text) {
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        number = digitsOnly ? number * 10 + (c.unicode() - u'0') : 0;
    }
    if (digitsOnly)
        fuzz::require(value == number, "a decimal number reads as itself");
    return 0;
}
