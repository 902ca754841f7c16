#include "editor/ThemeXMLText.h"

#include "base/TextDecoding.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace zephyrola {

namespace {

bool isLayerElement(const QString &lowerName)
{
    return lowerName == u"video" || lowerName.startsWith(u"artwork");
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The names of the first `most` start tags in `text`, as written, in order.
QStringList startTagsIn(QStringView text, qsizetype most)
{
    static const QRegularExpression startTag(QStringLiteral("<\\s*([^\\s/>!?][^\\s/>=]*)"));
    QStringList names;
    for (auto it = startTag.globalMatch(text); it.hasNext() && names.size() < most;)
        names.append(it.next().captured(1));
    return names;
}

// Why `text` holds more than `limits` let the editor read, or nothing. A plain scan counts the
// start tags and the attributes of each (the '=' signs outside quotes before the tag's end),
// stepping over comments, CDATA sections, processing instructions and declarations; it runs
// before the XML reader, whose cost in time and memory grows with these counts. On malformed text
// the counts are as good as the scan can make them: they only bound what reading may cost.
QString overLimits(QStringView text, const ThemeXMLText::Limits &limits)
{
    const auto more = [](qint64 cap, const char *what) {
        return QStringLiteral("its theme XML has more than %1 %2")
            .arg(cap)
            .arg(QLatin1String(what));
    };
    qint64 elements = 0;
    qint64 attributes = 0;
    const qsizetype size = text.size();
    qsizetype at = 0;
    const auto skipTo = [&](QStringView end, qsizetype from) {
        const qsizetype found = text.indexOf(end, from);
        at = found < 0 ? size : found + end.size();
    };
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView rest = text.mid(at);
        if (rest.startsWith(u"<!--")) {
            skipTo(u"-->", at + 4);
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            skipTo(u"]]>", at + 9);
            continue;
        }
        if (rest.startsWith(u"<?")) {
            skipTo(u"?>", at + 2);
            continue;
        }
        ++at;
        if (at >= size)
            break;
        if (text[at] == u'!' || text[at] == u'/')
            continue;
        if (++elements > limits.maxElements)
            return more(limits.maxElements, "elements");
        qint64 inElement = 0;
        QChar quote;
        for (; at < size; ++at) {
            const QChar c = text[at];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'=') {
                if (++inElement > limits.maxAttributesPerElement)
                    return QStringLiteral("its theme XML has an element with more than %1 "
                                          "attributes")
                        .arg(limits.maxAttributesPerElement);
                if (++attributes > limits.maxAttributes)
                    return more(limits.maxAttributes, "attributes");
            } else if (c == u'>' || c == u'<') {
                break;
            }
        }
    }
    return {};
}

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Text as the writer writes it, except that a carriage return is written as a reference: written
// as it is, the next reader would take it for a line end and read a line feed. Text of white space
// alone (which reaches here only when it was written as references) is written as references
// again: written as it is, the next reading would drop it as layout.
// `text` is the whole run of text between two written tokens: written in pieces, a run that the
// next reading takes as one could be judged differently from its pieces.
void writeText(QXmlStreamWriter &writer, QStringView text)
{
    if (text.isEmpty())
        return;
    if (std::all_of(text.begin(), text.end(), isXmlSpace)) {
        for (const QChar c : text)
            writer.writeEntityReference(QStringLiteral("#%1").arg(c.unicode()));
        return;
    }
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u'\r'); at >= 0; at = text.indexOf(u'\r', from)) {
        if (at > from)
            writer.writeCharacters(text.mid(from, at - from).toString());
        writer.writeEntityReference(QStringLiteral("#13"));
        from = at + 1;
    }
    if (from < text.size())
        writer.writeCharacters(text.mid(from).toString());
}

} // namespace

ThemeXMLText ThemeXMLText::read(const QByteArray &bytes)
{
    return read(bytes, Limits());
}

ThemeXMLText ThemeXMLText::read(const QByteArray &bytes, const Limits &limits)
{
    ThemeXMLText result;
    // Read from the decoded text, so that the reader's offsets are positions in it.
    QString document = QString::fromUtf8(toUtf8Document(bytes));
    if (document.startsWith(QChar(0xFEFF)))
        document.remove(0, 1);
    result.overLimit = overLimits(document, limits);
    if (!result.overLimit.isEmpty()) {
        result.wellFormed = false;
        return result;
    }
    QXmlStreamReader reader(document);
    // Names are taken as written, prefix included: a prefix no declaration binds is no fault.
    reader.setNamespaceProcessing(false);
    // The end of the last markup read whole. Only the end of a tag, comment, instruction, DTD or
    // CDATA section is an exact place: the reader reports plain text (and a document start without
    // a declaration) after it has taken the next character, the '<' of what follows, so taking
    // its offset would leave that element's start out of what was not read.
    qint64 readUpTo = 0;
    const auto noteRead = [&] {
        if (reader.tokenType() == QXmlStreamReader::Invalid ||
            (reader.isCharacters() && !reader.isCDATA()))
            return;
        const qint64 at = reader.characterOffset();
        if (at > 0 && at <= document.size() && document.at(at - 1) == u'>')
            readUpTo = at;
    };
    QStringList open; // the elements open, as written, innermost last
    QString copying;  // the element below the root being kept whole, until it closes
    const auto takeLayer = [&result](QXmlStreamReader &r) {
        ThemeElement element;
        element.tag = r.qualifiedName().toString().toLower();
        for (const QXmlStreamAttribute &attribute : r.attributes())
            element.attrs.insert(attribute.qualifiedName().toString().toLower(),
                                 attribute.value().toString());
        result.elements.insert(element.tag, element);
    };
    const auto track = [&open, &reader](QXmlStreamReader::TokenType token) {
        if (token == QXmlStreamReader::StartElement)
            open.append(reader.qualifiedName().toString());
        else if (token == QXmlStreamReader::EndElement && !open.isEmpty())
            open.removeLast();
    };
    bool rootRead = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty()) {
            reader.raiseError(QStringLiteral("entity declarations are not read"));
            break;
        }
        noteRead();
        track(token);
        if (token != QXmlStreamReader::StartElement)
            continue;
        rootRead = true;
        const QString lower = reader.qualifiedName().toString().toLower();
        if (isLayerElement(lower)) {
            takeLayer(reader);
            continue;
        }
        if (open.size() != 2)
            continue;
        // An element the editor does not show, directly below the root: kept whole.
        copying = reader.qualifiedName().toString();
        QString text;
        QXmlStreamWriter writer(&text);
        writer.writeStartElement(copying);
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            writer.writeAttribute(attribute.qualifiedName().toString(),
                                  attribute.value().toString());
        int inner = 0; // depth inside the copied element
        int skip = 0;  // depth inside a layer element met while copying
        bool closed = false;
        // Text read but not yet written: the pieces either side of a layer element left out (or of
        // white space left out) are written together, as the next reading will see them.
        QString pendingText;
        const auto writePendingText = [&writer, &pendingText] {
            writeText(writer, pendingText);
            pendingText.clear();
        };
        while (!reader.atEnd() && !closed) {
            const QXmlStreamReader::TokenType t = reader.readNext();
            noteRead();
            track(t);
            switch (t) {
            case QXmlStreamReader::StartElement:
                if (skip > 0) {
                    ++skip;
                } else if (isLayerElement(reader.qualifiedName().toString().toLower())) {
                    takeLayer(reader);
                    skip = 1;
                } else {
                    writePendingText();
                    ++inner;
                    writer.writeStartElement(reader.qualifiedName().toString());
                    for (const QXmlStreamAttribute &attribute : reader.attributes())
                        writer.writeAttribute(attribute.qualifiedName().toString(),
                                              attribute.value().toString());
                }
                break;
            case QXmlStreamReader::EndElement:
                if (skip > 0) {
                    --skip;
                } else if (inner > 0) {
                    writePendingText();
                    --inner;
                    writer.writeEndElement();
                } else {
                    writePendingText();
                    writer.writeEndElement();
                    closed = true;
                }
                break;
            case QXmlStreamReader::Characters:
                if (skip > 0)
                    break;
                if (reader.isCDATA()) {
                    writePendingText();
                    writer.writeCDATA(reader.text().toString());
                } else if (!reader.isWhitespace()) {
                    pendingText += reader.text();
                }
                break;
            case QXmlStreamReader::Comment:
                if (skip == 0) {
                    writePendingText();
                    writer.writeComment(reader.text().toString());
                }
                break;
            default:
                break;
            }
        }
        if (!closed)
            break; // reading stopped inside it: it is counted below with what was not read
        result.otherElements.append(text);
        copying.clear();
    }
    result.wellFormed = !reader.hasError();
    if (result.wellFormed)
        return result;

    // What a save would lose: every element from the end of the last markup read whole (the one
    // holding the fault first), and an element kept whole that reading stopped inside. The root is
    // written anew, so an unread root start tag loses nothing.
    const QStringView unread = QStringView(document).mid(qMin<qint64>(readUpTo, document.size()));
    QStringList tags = startTagsIn(unread, limits.maxElements);
    // Not XML at all: nothing was read and what is there holds no element either.
    result.unreadable =
        !rootRead && tags.isEmpty() && !std::all_of(unread.begin(), unread.end(), isXmlSpace);
    if (!rootRead && !tags.isEmpty())
        tags.removeFirst();
    // The element holding the fault: the start tag the unread part begins with when the reader
    // stopped inside or after it, else the innermost element open.
    QString faulty = open.isEmpty() ? QString() : open.last();
    const qsizetype firstMarkup = unread.indexOf(u'<');
    if (firstMarkup >= 0 && reader.characterOffset() - readUpTo > firstMarkup) {
        static const QRegularExpression startTag(QStringLiteral("\\A<\\s*([^\\s/>!?][^\\s/>=]*)"));
        const auto match = startTag.match(unread.mid(firstMarkup));
        if (match.hasMatch())
            faulty = match.captured(1);
    }
    QSet<QString> seen;
    if (!copying.isEmpty()) {
        result.unreadOthers.append(copying);
        seen.insert(copying.toLower());
    }
    for (const QString &name : std::as_const(tags)) {
        const QString lower = name.toLower();
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        if (isLayerElement(lower))
            result.unreadLayers.append(lower);
        else
            result.unreadOthers.append(name);
    }
    result.problem = QStringLiteral("line %1").arg(reader.lineNumber());
    if (!faulty.isEmpty())
        result.problem += QStringLiteral(", in ") + faulty;
    result.problem += QStringLiteral(": ") + reader.errorString();
    return result;
}

const QStringList &ThemeXMLText::elementOrder()
{
    static const QStringList order = {QStringLiteral("video"), QStringLiteral("artwork1"),
                                      QStringLiteral("artwork2"), QStringLiteral("artwork3"),
                                      QStringLiteral("artwork4")};
    return order;
}

const QStringList &ThemeXMLText::attributeOrder()
{
    static const QStringList order = {QStringLiteral("x"),
                                      QStringLiteral("y"),
                                      QStringLiteral("w"),
                                      QStringLiteral("h"),
                                      QStringLiteral("r"),
                                      QStringLiteral("type"),
                                      QStringLiteral("time"),
                                      QStringLiteral("delay"),
                                      QStringLiteral("start"),
                                      QStringLiteral("rest"),
                                      QStringLiteral("below"),
                                      QStringLiteral("overlaybelow"),
                                      QStringLiteral("overlayoffsetx"),
                                      QStringLiteral("overlayoffsety"),
                                      QStringLiteral("bsize"),
                                      QStringLiteral("bcolor"),
                                      QStringLiteral("bsize2"),
                                      QStringLiteral("bcolor2"),
                                      QStringLiteral("bsize3"),
                                      QStringLiteral("bcolor3"),
                                      QStringLiteral("bshape"),
                                      QStringLiteral("forceaspect")};
    return order;
}

QStringList ThemeXMLText::orderedAttributeKeys(const QHash<QString, QString> &attrs,
                                               const QStringList &preferred)
{
    QStringList keys;
    for (const QString &name : preferred) {
        if (attrs.contains(name))
            keys.append(name);
    }
    QStringList rest;
    for (auto it = attrs.cbegin(); it != attrs.cend(); ++it) {
        if (!preferred.contains(it.key()))
            rest.append(it.key());
    }
    std::sort(rest.begin(), rest.end());
    return keys + rest;
}

QString ThemeXMLText::escapeAttribute(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const char32_t c : value.toUcs4()) {
        switch (c) {
        case U'&':
            out += QLatin1String("&amp;");
            break;
        case U'<':
            out += QLatin1String("&lt;");
            break;
        case U'"':
            out += QLatin1String("&quot;");
            break;
        case U'\t':
            out += QLatin1String("&#9;");
            break;
        case U'\n':
            out += QLatin1String("&#10;");
            break;
        case U'\r':
            out += QLatin1String("&#13;");
            break;
        default:
            // Appended as it is: a conversion of one character at a time would take a U+FEFF
            // for a byte-order mark and drop it.
            if (!isXmlChar(c))
                break;
            if (QChar::requiresSurrogates(c)) {
                out += QChar(QChar::highSurrogate(c));
                out += QChar(QChar::lowSurrogate(c));
            } else {
                out += QChar(char16_t(c));
            }
            break;
        }
    }
    return out;
}

QByteArray ThemeXMLText::write(const ThemeElements &elements, const QStringList &otherElements)
{
    QStringList names;
    for (const QString &name : elementOrder()) {
        if (elements.contains(name))
            names.append(name);
    }
    QStringList rest;
    for (auto it = elements.cbegin(); it != elements.cend(); ++it) {
        if (!elementOrder().contains(it.key()))
            rest.append(it.key());
    }
    std::sort(rest.begin(), rest.end());
    names += rest;

    QString text = QStringLiteral("<Theme>\n");
    for (const QString &name : std::as_const(names)) {
        const ThemeElement &element = elements[name];
        text += QLatin1String("    <") + name;
        const QStringList keys = orderedAttributeKeys(element.attrs, attributeOrder());
        for (const QString &key : keys) {
            text += QLatin1Char(' ') + key + QLatin1String("=\"") +
                    escapeAttribute(element.attrs.value(key)) + QLatin1Char('"');
        }
        text += QLatin1String(" />\n");
    }
    for (const QString &other : otherElements)
        text += QLatin1String("    ") + other + QLatin1Char('\n');
    text += QLatin1String("</Theme>\n");
    return text.toUtf8();
}

} // namespace zephyrola
