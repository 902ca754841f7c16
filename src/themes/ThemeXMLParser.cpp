/*
 * Turns theme XML into a table of element geometry. parse() streams the decoded document and hands
 * each start element, with its attributes, to handleStart(). handleStart() keeps only video and
 * artwork elements and fills a Geo from their border, shape, animation and position attributes.
 * Every number goes through the shared AnimSpec number rule; geometry must also be finite and
 * within maxMagnitude. A bad value therefore falls back to a default, or to none, rather than
 * reaching the screen.
 */
#include "themes/ThemeXMLParser.h"

#include "themes/HSColor.h"
#include "base/TextDecoding.h"

#include <QXmlStreamReader>

#include <cmath>

namespace zephyrola {

namespace {

// A geometry number that can safely reach the screen: finite and within the magnitude limit.
std::optional<double> geometry(const QString &name, const QHash<QString, QString> &attributes)
{
    // For example, a value that parses to 200000 exceeds maxMagnitude (100000) and yields nullopt,
    // so x falls back to 0 in handleStart().
    const auto value = ThemeXMLParser::number(name, attributes);
    if (!value || !std::isfinite(*value) || std::fabs(*value) > ThemeXMLParser::maxMagnitude)
        return std::nullopt;
    return value;
}

bool isYes(const QString &text)
{
    const QString lower = text.toLower();
    // The match ignores case, so "Yes", "TRUE" and "1" all count; any other text, including the
    // empty value of an absent attribute, is false.
    return lower == u"yes" || lower == u"true" || lower == u"1";
}

std::optional<QString> optionalValue(const QHash<QString, QString> &attributes, const char *name)
{
    const auto it = attributes.constFind(QLatin1String(name));
    if (it == attributes.constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace

std::optional<double> ThemeXMLParser::number(const QString &name,
                                             const QHash<QString, QString> &attributes)
{
    return AnimSpec::number(name, attributes);
}

void ThemeXMLParser::handleStart(const QString &element, const QHash<QString, QString> &attributes)
{
    const QString n = element.toLower();
    if (n != u"video" && !n.startsWith(u"artwork"))
        return;

    Geo geo;
    geo.below = isYes(attributes.value(QStringLiteral("below")));
    // Bands are appended in this order, from the window outwards; a missing, unreadable or
    // non-positive size skips its band, so a lone bsize2 becomes the only entry in borders.
    static const char *const pairs[3][2] = {
        {"bsize", "bcolor"}, {"bsize2", "bcolor2"}, {"bsize3", "bcolor3"}};
    for (const auto &pair : pairs) {
        const auto size = geometry(QLatin1String(pair[0]), attributes);
        if (size && *size > 0)
            geo.borders.append(
                VideoBorder{*size, parseHSColor(optionalValue(attributes, pair[1]))});
    }
    geo.round = attributes.value(QStringLiteral("bshape")).toLower() == u"round";

    // AnimSpec::fromAttributes gets lower-cased keys, while every other lookup in this function
    // uses the attribute names as written.
    QHash<QString, QString> lowered;
    lowered.reserve(attributes.size());
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        lowered.insert(it.key().toLower(), it.value());
    geo.anim = AnimSpec::fromAttributes(lowered);

    geo.x = geometry(QStringLiteral("x"), attributes).value_or(0);
    geo.y = geometry(QStringLiteral("y"), attributes).value_or(0);
    // Width and height stay optional: unlike x, y and r they get no zero default, so an absent
    // size stays distinguishable from a zero one.
    geo.w = geometry(QStringLiteral("w"), attributes);
    geo.h = geometry(QStringLiteral("h"), attributes);
    geo.r = geometry(QStringLiteral("r"), attributes).value_or(0);
    geo.overlayX = geometry(QStringLiteral("overlayoffsetx"), attributes).value_or(0);
    geo.overlayY = geometry(QStringLiteral("overlayoffsety"), attributes).value_or(0);
    elements.insert(n, geo);
}

bool ThemeXMLParser::parse(const QByteArray &bytes)
{
    QXmlStreamReader reader(toUtf8Document(bytes));
    // Names are taken as written, prefix included ("a:video", "xlink:href"); a prefix that no
    // namespace declaration binds must not refuse the whole document.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QHash<QString, QString> attributes;
        const QXmlStreamAttributes list = reader.attributes();
        attributes.reserve(list.size());
        for (const QXmlStreamAttribute &attribute : list)
            attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        handleStart(reader.qualifiedName().toString(), attributes);
    }
    // Elements handled before an error stay in elements; the caller can tell a broken document
    // only from this result.
    return !reader.hasError();
}

} // namespace zephyrola
