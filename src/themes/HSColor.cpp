#include "themes/HSColor.h"

namespace zephyrola {

namespace {

// Horizontal blanks: space separators and tab; line breaks stay.
bool isHorizontalBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Optional sign, then digits of the base only; anything else or an overflow gives nothing.
std::optional<int64_t> readInteger(QStringView text, int base)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN is reachable.
    int64_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        if (value < (INT64_MIN + digit) / base)
            return std::nullopt;
        value = value * base - digit;
    }
    if (!negative) {
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

int64_t parseHSColor(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    QStringView view(*text);
    while (!view.isEmpty() && isHorizontalBlank(view.front()))
        view = view.mid(1);
    while (!view.isEmpty() && isHorizontalBlank(view.back()))
        view.chop(1);
    if (view.isEmpty())
        return 0;
    std::optional<int64_t> value;
    if (view.size() >= 2 && view[0] == QLatin1Char('0') && view[1].toLower() == QLatin1Char('x'))
        value = readInteger(view.mid(2), 16);
    else
        value = readInteger(view, 10);
    return value.value_or(0);
}

} // namespace zephyrola
