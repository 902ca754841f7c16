#include "HyperSpinDBParser.h"

#include "TextDecoding.h"

#include <QRandomGenerator>

#include <pugixml.hpp>

#include <array>
#include <string>
#include <string_view>
#include <cstring>
#include <vector>

namespace zephyrola {

// Version-4 UUIDs from a generator seeded once from the system's randomness: reading the system
// source for every game costs more than the rest of the parse.
class HyperSpinDBParser::UuidSource
{
public:
    UuidSource() : m_generator(systemSeed().data(), 8) {}

    QUuid next()
    {
        std::array<quint32, 4> words;
        m_generator.fillRange(words.data(), words.size());
        std::array<uchar, 16> bytes;
        std::memcpy(bytes.data(), words.data(), 16);
        bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
        bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
        return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
    }

private:
    static std::array<quint32, 8> systemSeed()
    {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return seed;
    }

    QRandomGenerator m_generator;
};

namespace {

using Element = HyperSpinDBParser::Element;

// CDATA sections, comments and processing instructions are left out of the tree; an element's
// leading text is kept as its value rather than as a child.
constexpr unsigned kParseFlags =
    pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_embed_pcdata;

// True when name is the lower-case ASCII word in any letter case. Setting bit 5 maps only the
// upper-case letter onto its lower-case form, so no other byte can match.
bool equalsIgnoringCase(const char *name, size_t length, const char *lower, size_t wordLength)
{
    if (length != wordLength)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (char(name[i] | 0x20) != lower[i])
            return false;
    }
    return true;
}

Element classifyUtf8(const char *name)
{
    const size_t length = std::strlen(name);
    switch (length) {
    case 4:
        if (equalsIgnoringCase(name, length, "game", 4))
            return Element::game;
        if (equalsIgnoringCase(name, length, "year", 4))
            return Element::year;
        break;
    case 5:
        if (equalsIgnoringCase(name, length, "genre", 5))
            return Element::genre;
        break;
    case 6:
        if (equalsIgnoringCase(name, length, "rating", 6))
            return Element::rating;
        break;
    case 7:
        if (equalsIgnoringCase(name, length, "enabled", 7))
            return Element::enabled;
        if (equalsIgnoringCase(name, length, "cloneof", 7))
            return Element::cloneof;
        break;
    case 11:
        if (equalsIgnoringCase(name, length, "description", 11))
            return Element::description;
        break;
    case 12:
        if (equalsIgnoringCase(name, length, "manufacturer", 12))
            return Element::manufacturer;
        break;
    default:
        break;
    }
    return Element::other;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Makes field texts: trimmed, entities decoded. Texts that repeat across a list (makers, years,
// genres, ratings) share one string: each field remembers its last few distinct texts.
class FieldTexts
{
public:
    QString make(std::string_view text, int sharedSlot)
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
            std::memchr(text.data(), ';', text.size()))
            return HyperSpinDBParser::decodeEntities(
                QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed());
        if (sharedSlot < 0)
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        Recent &recent = m_recent[size_t(sharedSlot)];
        for (const Entry &entry : recent.entries) {
            if (entry.key == text)
                return entry.text;
        }
        QString made = QString::fromUtf8(text.data(), qsizetype(text.size()));
        Entry &slot = recent.entries[recent.next];
        recent.next = (recent.next + 1) % recent.entries.size();
        slot.key = text; // points into the parsed document, which outlives this object
        slot.text = made;
        return made;
    }

private:
    struct Entry
    {
        std::string_view key;
        QString text;
    };
    struct Recent
    {
        std::array<Entry, 12> entries;
        size_t next = 0;
    };
    std::array<Recent, 6> m_recent;
};

// Which remembered set a field's texts share, or -1 for texts that rarely repeat.
int sharedSlot(HyperSpinDBParser::Element element)
{
    switch (element) {
    case HyperSpinDBParser::Element::manufacturer:
        return 0;
    case HyperSpinDBParser::Element::year:
        return 1;
    case HyperSpinDBParser::Element::genre:
        return 2;
    case HyperSpinDBParser::Element::rating:
        return 3;
    case HyperSpinDBParser::Element::enabled:
        return 4;
    default:
        return -1;
    }
}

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

// Node access through pugixml's own accessors.
struct LibraryTree
{
    using Node = pugi::xml_node;
    static Node from(const pugi::xml_node &node) { return node; }
    static Node first(const pugi::xml_document &document) { return document.first_child(); }
    static bool isNull(const Node &node) { return !node; }
    static bool isElement(const Node &node) { return node.type() == pugi::node_element; }
    static bool isText(const Node &node) { return node.type() == pugi::node_pcdata; }
    static const char *name(const Node &node) { return node.name(); }
    static const char *value(const Node &node) { return node.value(); }
    static Node firstChild(const Node &node) { return node.first_child(); }
    static Node lastChild(const Node &node) { return node.last_child(); }
    static Node next(const Node &node) { return node.next_sibling(); }
    static Node previous(const Node &node) { return node.previous_sibling(); }
    static Node parent(const Node &node) { return node.parent(); }
    static pugi::xml_node handle(const Node &node) { return node; }
};

// pugixml keeps each node as a fixed record; reading it directly instead of making several library
// calls per node halves the time of the walk over a large list. The layout is checked against the
// library's accessors once (recordLayoutMatches) and the accessors are used where it differs.
struct NodeRecord
{
    uintptr_t header; // the node type in the low four bits
    char *name;
    char *value;
    NodeRecord *parent;
    NodeRecord *firstChild;
    NodeRecord *previousCyclic; // the last sibling for a first child
    NodeRecord *nextSibling;
    void *firstAttribute;
};

struct RecordTree
{
    using Node = const NodeRecord *;
    static Node of(const pugi::xml_node &node)
    {
        return reinterpret_cast<const NodeRecord *>(node.internal_object());
    }
    static Node from(const pugi::xml_node &node) { return of(node); }
    static Node first(const pugi::xml_document &document) { return of(document.first_child()); }
    static bool isNull(Node node) { return !node; }
    static int type(Node node) { return int(node->header & 15); }
    static bool isElement(Node node) { return type(node) == pugi::node_element; }
    static bool isText(Node node) { return type(node) == pugi::node_pcdata; }
    static const char *name(Node node) { return node->name ? node->name : ""; }
    static const char *value(Node node) { return node->value ? node->value : ""; }
    static Node firstChild(Node node) { return node->firstChild; }
    static Node lastChild(Node node) { return node->firstChild ? node->firstChild->previousCyclic : nullptr; }
    static Node next(Node node) { return node->nextSibling; }
    static Node previous(Node node)
    {
        return node->previousCyclic->nextSibling ? node->previousCyclic : nullptr;
    }
    static Node parent(Node node) { return node->parent; }
    static pugi::xml_node handle(Node node)
    {
        return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct *>(const_cast<NodeRecord *>(node)));
    }
};

// Whether RecordTree reads the same tree as LibraryTree, on a document with every kind of node the
// reader meets.
bool recordLayoutMatches(unsigned flags)
{
    static const bool matches = [flags] {
        static const char sample[] =
            "<?xml version=\"1.0\"?><menu a=\"1\"><game name=\"x\">lead<b/>mid<!--c--><![CDATA[d]]>"
            "tail</game><game name=\"y\"><description>t</description><e/></game>end</menu>";
        pugi::xml_document document;
        if (!document.load_buffer(sample, sizeof(sample) - 1, flags, pugi::encoding_utf8))
            return false;
        int nodes = 0;
        bool same = true;
        const auto check = [&](const auto &self, const pugi::xml_node &node) -> void {
            ++nodes;
            const RecordTree::Node record = RecordTree::of(node);
            same = same && RecordTree::type(record) == int(node.type()) &&
                   std::strcmp(RecordTree::name(record), node.name()) == 0 &&
                   std::strcmp(RecordTree::value(record), node.value()) == 0 &&
                   RecordTree::firstChild(record) == RecordTree::of(node.first_child()) &&
                   RecordTree::lastChild(record) == RecordTree::of(node.last_child()) &&
                   RecordTree::next(record) == RecordTree::of(node.next_sibling()) &&
                   RecordTree::parent(record) == RecordTree::of(node.parent()) &&
                   (node.parent().type() == pugi::node_document ||
                    RecordTree::previous(record) == RecordTree::of(node.previous_sibling())) &&
                   RecordTree::handle(record) == node;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                self(self, child);
        };
        check(check, document.document_element());
        return same && nodes == 9;
    }();
    return matches;
}

// The text a streaming reader has collected when the element ends: the character data after its
// last child element (each element boundary starts a new collection). The tree keeps an element's
// leading text as its value; further pieces are text children.
template <typename Tree>
std::string_view collectedText(typename Tree::Node element, std::string &joined)
{
    typename Tree::Node first = Tree::firstChild(element);
    if (Tree::isNull(first))
        return Tree::value(element);
    bool afterElements = false;
    for (auto child = Tree::lastChild(element); !Tree::isNull(child); child = Tree::previous(child)) {
        if (Tree::isElement(child)) {
            first = Tree::next(child);
            afterElements = true;
            break;
        }
    }
    joined.clear();
    if (!afterElements)
        joined += Tree::value(element);
    for (auto child = first; !Tree::isNull(child); child = Tree::next(child)) {
        if (Tree::isText(child))
            joined += Tree::value(child);
    }
    return joined;
}

} // namespace

// Delivers the parsed tree to the parser as the start, text and end events of a streaming read, in
// document order, without recursion (lists may nest deeply). firstOpen is the deepest element left
// open by a fault: its end and everything after it never reached the reader.
class HyperSpinDBWalker
{
public:
    template <typename Tree>
    static void walk(HyperSpinDBParser &parser, const pugi::xml_document &document,
                     const pugi::xml_node &firstOpenHandle)
    {
        using Node = typename Tree::Node;
        FieldTexts texts;
        std::string joined;
        std::vector<Element> open;
        const Node firstOpen = Tree::from(firstOpenHandle);
        const auto isFirstOpen = [&](const Node &node) {
            return !Tree::isNull(firstOpen) && node == firstOpen;
        };
        const auto end = [&](const Node &node, Element element) {
            if (element == Element::other || element == Element::game) {
                parser.end(element, QString());
                return;
            }
            parser.end(element, texts.make(collectedText<Tree>(node, joined), sharedSlot(element)));
        };
        Node node = Tree::first(document);
        while (!Tree::isNull(node)) {
            if (Tree::isElement(node)) {
                const Element element = classifyUtf8(Tree::name(node));
                std::optional<QString> nameAttribute;
                if (element == Element::game) {
                    if (const pugi::xml_attribute name = Tree::handle(node).attribute("name"))
                        nameAttribute = QString::fromUtf8(name.value());
                }
                parser.start(element, std::move(nameAttribute));
                const Node child = Tree::firstChild(node);
                if (!Tree::isNull(child)) {
                    open.push_back(element);
                    node = child;
                    continue;
                }
                if (isFirstOpen(node))
                    return;
                end(node, element);
            }
            // Climb until a next sibling exists, ending each element on the way.
            while (Tree::isNull(Tree::next(node))) {
                node = Tree::parent(node);
                if (Tree::isNull(node) || open.empty() || isFirstOpen(node))
                    return;
                const Element element = open.back();
                open.pop_back();
                end(node, element);
            }
            node = Tree::next(node);
        }
    }
};

std::atomic<bool> HyperSpinDBParser::s_directTreeAccess = true;

bool HyperSpinDBParser::readsTreeDirectly()
{
    return s_directTreeAccess && recordLayoutMatches(kParseFlags);
}

void HyperSpinDBParser::setDirectTreeAccess(bool allowed)
{
    s_directTreeAccess = allowed;
}

HyperSpinDBParser::HyperSpinDBParser() : m_uuids(std::make_unique<UuidSource>()) {}

HyperSpinDBParser::~HyperSpinDBParser() = default;

bool HyperSpinDBParser::parse(const QByteArray &bytes)
{
    const QByteArray document = toUtf8Document(bytes);
    pugi::xml_document xml;
    const unsigned flags = kParseFlags;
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
    // HyperSpin lists take 250 to 400 bytes a game; room for more costs only address space.
    m_games.reserve(m_games.size() + document.size() / 160);
    if (s_directTreeAccess && recordLayoutMatches(flags))
        HyperSpinDBWalker::walk<RecordTree>(*this, xml, firstOpen);
    else
        HyperSpinDBWalker::walk<LibraryTree>(*this, xml, firstOpen);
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
    start(classify(elementName), std::optional<QString>(nameAttribute));
}

void HyperSpinDBParser::characters(QStringView text)
{
    m_buffer += text;
}

void HyperSpinDBParser::endElement(QStringView elementName)
{
    end(classify(elementName), decodeEntities(m_buffer.trimmed()));
}

void HyperSpinDBParser::start(Element element, std::optional<QString> &&nameAttribute)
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

void HyperSpinDBParser::end(Element element, QString &&text)
{
    switch (element) {
    case Element::description:
        m_currentDescription = std::move(text);
        break;
    case Element::manufacturer:
        m_currentManufacturer = std::move(text);
        break;
    case Element::year:
        m_currentYear = std::move(text);
        break;
    case Element::genre:
        m_currentGenre = std::move(text);
        break;
    case Element::rating:
        m_currentRating = std::move(text);
        break;
    case Element::enabled:
        m_currentEnabled = std::move(text);
        break;
    case Element::cloneof:
        m_currentCloneOf = std::move(text);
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
    // The fields are moved out: no game can end before the next game starts and resets them.
    Game &game = m_games.emplace_back();
    game.id = id;
    game.name = std::move(*m_currentName);
    game.title = m_currentDescription.isEmpty() ? game.name : std::move(m_currentDescription);
    game.manufacturer = std::move(m_currentManufacturer);
    game.year = std::move(m_currentYear);
    game.genre = std::move(m_currentGenre);
    game.rating = std::move(m_currentRating);
    // Only "no" in any letter case and "0" switch a game off; a two-letter text lowers to "no"
    // exactly when it matches "no" ignoring case.
    game.enabled = !((m_currentEnabled.size() == 2 &&
                      m_currentEnabled.compare(u"no", Qt::CaseInsensitive) == 0) ||
                     m_currentEnabled == u"0");
    if (!m_currentCloneOf.isEmpty())
        game.cloneOf = std::move(m_currentCloneOf);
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
