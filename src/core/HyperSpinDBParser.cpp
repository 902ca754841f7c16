#include "HyperSpinDBParser.h"

#include "TextDecoding.h"

#include <QRandomGenerator>

#include <pugixml.hpp>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cstring>
#include <vector>

namespace zephyrola {

// Version-4 UUIDs from one batch of system randomness, instead of one system call per game.
class HyperSpinDBParser::UuidSource
{
public:
    QUuid next()
    {
        if (m_used == m_batch.size()) {
            QRandomGenerator::system()->fillRange(m_batch.data(), m_batch.size());
            m_used = 0;
        }
        std::array<uchar, 16> bytes;
        std::memcpy(bytes.data(), m_batch.data() + m_used, 16);
        m_used += 4;
        bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
        bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
        return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
    }

private:
    std::array<quint32, 1024> m_batch{};
    size_t m_used = m_batch.size();
};

namespace {

bool equalsLowerAscii(const char *name, const char *lower)
{
    for (; *lower; ++name, ++lower) {
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != *lower)
            return false;
    }
    return *name == 0;
}

using Element = HyperSpinDBParser::Element;

Element classifyUtf8(const char *name)
{
    switch (name[0] | 0x20) {
    case 'g':
        if (equalsLowerAscii(name, "game"))
            return Element::game;
        if (equalsLowerAscii(name, "genre"))
            return Element::genre;
        break;
    case 'd':
        if (equalsLowerAscii(name, "description"))
            return Element::description;
        break;
    case 'm':
        if (equalsLowerAscii(name, "manufacturer"))
            return Element::manufacturer;
        break;
    case 'y':
        if (equalsLowerAscii(name, "year"))
            return Element::year;
        break;
    case 'r':
        if (equalsLowerAscii(name, "rating"))
            return Element::rating;
        break;
    case 'e':
        if (equalsLowerAscii(name, "enabled"))
            return Element::enabled;
        break;
    case 'c':
        if (equalsLowerAscii(name, "cloneof"))
            return Element::cloneof;
        break;
    default:
        break;
    }
    return Element::other;
}

// The text a streaming reader has collected when the element ends: the character data after its
// last child element (each element boundary starts a new collection). The tree keeps an element's
// leading text as its value; further pieces are text children.
std::string_view collectedText(const pugi::xml_node &element, std::string &joined)
{
    pugi::xml_node first = element.first_child();
    if (!first)
        return element.value();
    bool afterElements = false;
    for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling()) {
        if (child.type() == pugi::node_element) {
            first = child.next_sibling();
            afterElements = true;
            break;
        }
    }
    joined.clear();
    if (!afterElements)
        joined += element.value();
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata)
            joined += child.value();
    }
    return joined;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Makes field texts: trimmed, entities decoded. Texts that repeat across a list (makers, years,
// genres, ratings) share one string.
class FieldTexts
{
public:
    QString make(std::string_view text, bool shared)
    {
        while (!text.empty() && isAsciiSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isAsciiSpace(text.back()))
            text.remove_suffix(1);
        if (text.empty())
            return {};
        // Other white space (such as a no-break space) and entity names take the general path.
        if (static_cast<unsigned char>(text.front()) >= 0x80 ||
            static_cast<unsigned char>(text.back()) >= 0x80 ||
            text.find(';') != std::string_view::npos)
            return HyperSpinDBParser::decodeEntities(
                QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed());
        if (!shared)
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        const auto it = m_shared.find(text);
        if (it != m_shared.end())
            return it->second;
        QString made = QString::fromUtf8(text.data(), qsizetype(text.size()));
        // Keys point into the parsed document, which outlives this object.
        if (m_shared.size() < 4096)
            m_shared.emplace(text, made);
        return made;
    }

private:
    std::unordered_map<std::string_view, QString> m_shared;
};

// After a parse error the tree holds every element that was started. Only those on the last path
// from the top (the elements open at the fault, and perhaps a few closed just before it) can be
// unfinished; everything before them ended. Returns how many of that path, counted from its
// deepest element, ended before the error offset, by reading the bytes after the deepest start tag.
size_t closedAtFault(const std::vector<pugi::xml_node> &path, const char *bytes, size_t size,
                     size_t errorOffset)
{
    if (path.empty())
        return 0;
    const ptrdiff_t nameOffset = path.back().offset_debug();
    if (nameOffset <= 0)
        return 0;
    // Tags must end before the fault. Running out of input is reported at the last byte, so there
    // the tags are read to the end; each end tag is checked against its element's name.
    const size_t end = errorOffset + 1 >= size ? size : errorOffset;
    size_t pos = size_t(nameOffset);
    // The start tag of the deepest element: find its '>' outside attribute quotes.
    char quote = 0;
    for (; pos < end; ++pos) {
        const char c = bytes[pos];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (pos >= end)
        return 0;
    size_t closed = bytes[pos - 1] == '/' ? 1 : 0;
    ++pos;
    const auto find = [&](const char *what, size_t from) -> size_t {
        const size_t length = std::strlen(what);
        for (size_t i = from; i + length <= end; ++i) {
            if (std::memcmp(bytes + i, what, length) == 0)
                return i + length;
        }
        return size_t(-1);
    };
    const auto startsWith = [&](size_t at, const char *what) {
        const size_t length = std::strlen(what);
        return at + length <= end && std::memcmp(bytes + at, what, length) == 0;
    };
    while (closed < path.size()) {
        const void *next = std::memchr(bytes + pos, '<', end - pos);
        if (!next)
            break;
        pos = size_t(static_cast<const char *>(next) - bytes);
        if (startsWith(pos, "<!--"))
            pos = find("-->", pos + 4);
        else if (startsWith(pos, "<![CDATA["))
            pos = find("]]>", pos + 9);
        else if (startsWith(pos, "<?"))
            pos = find("?>", pos + 2);
        else if (startsWith(pos, "<!"))
            pos = find(">", pos + 2);
        else if (startsWith(pos, "</")) {
            const char *expected = path[path.size() - 1 - closed].name();
            const size_t length = std::strlen(expected);
            size_t at = pos + 2;
            if (at + length > end || std::memcmp(bytes + at, expected, length) != 0)
                break;
            at += length;
            while (at < end && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' ||
                                bytes[at] == '\r'))
                ++at;
            if (at >= end || bytes[at] != '>')
                break;
            ++closed;
            pos = at + 1;
        } else {
            break;
        }
        if (pos == size_t(-1))
            break;
    }
    return closed;
}

} // namespace

class HyperSpinDBWalker
{
public:
    static void walk(HyperSpinDBParser &parser, const pugi::xml_document &document,
                     const pugi::xml_node &firstOpen)
    {
        FieldTexts texts;
        std::string joined;
        std::vector<Element> open;
        const auto end = [&](const pugi::xml_node &node, Element element) {
            if (element == Element::other || element == Element::game) {
                parser.end(element, QString());
                return;
            }
            const bool shared = element != Element::description;
            parser.end(element, texts.make(collectedText(node, joined), shared));
        };
        pugi::xml_node node = document.first_child();
        while (node) {
            if (node.type() == pugi::node_element) {
                const Element element = classifyUtf8(node.name());
                std::optional<QString> nameAttribute;
                if (element == Element::game) {
                    if (const pugi::xml_attribute name = node.attribute("name"))
                        nameAttribute = QString::fromUtf8(name.value());
                }
                parser.start(element, nameAttribute);
                if (node.first_child()) {
                    open.push_back(element);
                    node = node.first_child();
                    continue;
                }
                // Nothing after an unfinished element reached the reader.
                if (node == firstOpen)
                    return;
                end(node, element);
            }
            // Climb until a next sibling exists, ending each element on the way.
            while (node && !node.next_sibling()) {
                node = node.parent();
                if (!node || open.empty() || node == firstOpen)
                    return;
                const Element element = open.back();
                open.pop_back();
                end(node, element);
            }
            if (node)
                node = node.next_sibling();
        }
    }
};

HyperSpinDBParser::HyperSpinDBParser() : m_uuids(std::make_unique<UuidSource>()) {}

HyperSpinDBParser::~HyperSpinDBParser() = default;

bool HyperSpinDBParser::parse(const QByteArray &bytes)
{
    const QByteArray document = toUtf8Document(bytes);
    pugi::xml_document xml;
    // CDATA sections, comments and processing instructions are left out of the tree; an element's
    // leading text is kept as its value rather than as a child.
    const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol |
                           pugi::parse_embed_pcdata;
    const pugi::xml_parse_result result =
        xml.load_buffer(document.constData(), size_t(document.size()), flags, pugi::encoding_utf8);
    pugi::xml_node firstOpen;
    const bool wellFormed = bool(result);
    if (!wellFormed) {
        std::vector<pugi::xml_node> path;
        for (pugi::xml_node node = xml;;) {
            pugi::xml_node last;
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                if (child.type() == pugi::node_element) {
                    last = child;
                    break;
                }
            }
            if (!last)
                break;
            path.push_back(last);
            node = last;
        }
        const size_t closed = closedAtFault(path, document.constData(), size_t(document.size()),
                                            size_t(std::max<ptrdiff_t>(result.offset, 0)));
        if (closed < path.size())
            firstOpen = path[path.size() - 1 - closed];
    }
    // HyperSpin lists take about 300 bytes a game.
    m_games.reserve(m_games.size() + document.size() / 320);
    HyperSpinDBWalker::walk(*this, xml, firstOpen);
    return wellFormed;
}

QList<Game> HyperSpinDBParser::readGames(const QByteArray &bytes)
{
    HyperSpinDBParser parser;
    parser.parse(bytes);
    return parser.takeGames();
}

HyperSpinDBParser::Element HyperSpinDBParser::classify(QStringView elementName)
{
    return classifyUtf8(elementName.toUtf8().constData());
}

void HyperSpinDBParser::startElement(QStringView elementName,
                                     const std::optional<QString> &nameAttribute)
{
    start(classify(elementName), nameAttribute);
}

void HyperSpinDBParser::characters(QStringView text)
{
    m_buffer += text;
}

void HyperSpinDBParser::endElement(QStringView elementName)
{
    end(classify(elementName), decodeEntities(m_buffer.trimmed()));
}

void HyperSpinDBParser::start(Element element, const std::optional<QString> &nameAttribute)
{
    m_currentElement = element;
    m_buffer.clear();
    if (element != Element::game)
        return;
    m_currentName = nameAttribute ? std::optional<QString>(decodeEntities(*nameAttribute))
                                  : std::nullopt;
    m_currentDescription.clear();
    m_currentManufacturer.clear();
    m_currentYear.clear();
    m_currentGenre.clear();
    m_currentRating.clear();
    m_currentCloneOf.clear();
    m_currentEnabled = QStringLiteral("yes");
}

void HyperSpinDBParser::end(Element element, const QString &text)
{
    switch (element) {
    case Element::description:
        m_currentDescription = text;
        break;
    case Element::manufacturer:
        m_currentManufacturer = text;
        break;
    case Element::year:
        m_currentYear = text;
        break;
    case Element::genre:
        m_currentGenre = text;
        break;
    case Element::rating:
        m_currentRating = text;
        break;
    case Element::enabled:
        m_currentEnabled = text;
        break;
    case Element::cloneof:
        m_currentCloneOf = text;
        break;
    case Element::game:
        // A game needs a name that is safe to use as a file name and an emulator argument.
        if (m_currentName && isSafeGameName(*m_currentName))
            appendGame(m_uuids->next());
        m_currentName.reset();
        break;
    case Element::other:
        break;
    }
    m_buffer.clear();
}

void HyperSpinDBParser::appendGame(const QUuid &id)
{
    Game game;
    game.id = id;
    game.name = *m_currentName;
    game.title = m_currentDescription.isEmpty() ? *m_currentName : m_currentDescription;
    game.manufacturer = m_currentManufacturer;
    game.year = m_currentYear;
    game.genre = m_currentGenre;
    game.rating = m_currentRating;
    // Only "no" in any letter case and "0" switch a game off; a two-letter text lowers to "no"
    // exactly when it matches "no" ignoring case.
    game.enabled = !((m_currentEnabled.size() == 2 &&
                      m_currentEnabled.compare(u"no", Qt::CaseInsensitive) == 0) ||
                     m_currentEnabled == u"0");
    if (!m_currentCloneOf.isEmpty())
        game.cloneOf = m_currentCloneOf;
    m_games.append(std::move(game));
}

QString HyperSpinDBParser::decodeEntities(const QString &text)
{
    if (!text.contains(u';'))
        return text;
    static const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("amp;"), QStringLiteral("&")},  {QStringLiteral("apos;"), QStringLiteral("'")},
        {QStringLiteral("quot;"), QStringLiteral("\"")}, {QStringLiteral("lt;"), QStringLiteral("<")},
        {QStringLiteral("gt;"), QStringLiteral(">")},
    };
    QString result = text;
    for (const auto &[name, character] : pairs)
        result.replace(u'&' + name, character);
    for (const auto &[name, character] : pairs)
        result.replace(name, character);
    return result;
}

} // namespace zephyrola
