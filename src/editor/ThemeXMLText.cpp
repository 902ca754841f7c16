#include "editor/ThemeXMLText.h"

#include "base/TextDecoding.h"

#include <QRegularExpression>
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

// The layer element names of the start tags in `text`, lower-cased, in order, each once.
QStringList layerNamesIn(const QString &text)
{
    static const QRegularExpression startTag(QStringLiteral("<\\s*([^\\s/>!?][^\\s/>=]*)"));
    QStringList names;
    for (auto it = startTag.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1).toLower();
        if (isLayerElement(name) && !names.contains(name))
            names.append(name);
    }
    return names;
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
    ThemeXMLText result;
    // Read from the decoded text, so that the reader's offsets are positions in it.
    QString document = QString::fromUtf8(toUtf8Document(bytes));
    if (document.startsWith(QChar(0xFEFF)))
        document.remove(0, 1);
    QXmlStreamReader reader(document);
    // Names are taken as written, prefix included: a prefix no declaration binds is no fault.
    reader.setNamespaceProcessing(false);
    qint64 readUpTo = 0; // the end of the last token read whole
    const auto takeLayer = [&result](QXmlStreamReader &r) {
        ThemeElement element;
        element.tag = r.qualifiedName().toString().toLower();
        for (const QXmlStreamAttribute &attribute : r.attributes())
            element.attrs.insert(attribute.qualifiedName().toString().toLower(),
                                 attribute.value().toString());
        result.elements.insert(element.tag, element);
    };
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty()) {
            reader.raiseError(QStringLiteral("entity declarations are not read"));
            break;
        }
        if (token != QXmlStreamReader::Invalid)
            readUpTo = reader.characterOffset();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QString lower = reader.qualifiedName().toString().toLower();
        if (isLayerElement(lower)) {
            takeLayer(reader);
            continue;
        }
        if (depth != 2)
            continue;
        // An element the editor does not show, directly below the root: kept whole.
        QString text;
        QXmlStreamWriter writer(&text);
        writer.writeStartElement(reader.qualifiedName().toString());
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
            if (t != QXmlStreamReader::Invalid)
                readUpTo = reader.characterOffset();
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
        --depth;
        if (closed)
            result.otherElements.append(text);
    }
    result.wellFormed = !reader.hasError();
    if (!result.wellFormed) {
        result.problem =
            QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        result.unreadLayers = layerNamesIn(document.mid(qMin<qint64>(readUpTo, document.size())));
    }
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
