#include "core/HyperSpinDBParser.h"

#include "base/RegularFile.h"
#include "base/TextDecoding.h"

#include <QFileInfo>
#include <QUuid>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zephyrola {

namespace {

// CDATA sections, comments and processing instructions are left out of the tree; an element's
// leading text is kept as its value rather than as a child node.
constexpr unsigned kParseFlags =
    pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_embed_pcdata;

// pugixml takes its memory through these two functions (this reader is its only user). A parse
// on this thread sets an allowance; an allocation past it fails, which pugixml reports as running
// out of memory at the point it had reached, with the tree built so far.
thread_local qint64 t_treeAllowance = -1; // bytes left; -1: no limit

void *allocateTreeMemory(size_t size)
{
    if (t_treeAllowance >= 0) {
        if (qint64(size) > t_treeAllowance)
            return nullptr;
        t_treeAllowance -= qint64(size);
    }
    return std::malloc(size);
}

void freeTreeMemory(void *memory)
{
    std::free(memory);
}

// Parses document where it lies, with at most allowance bytes for the tree.
pugi::xml_parse_result parseInPlace(pugi::xml_document &tree, QByteArray &document,
                                    qint64 allowance)
{
    static const bool installed = [] {
        pugi::set_memory_management_functions(allocateTreeMemory, freeTreeMemory);
        return true;
    }();
    Q_UNUSED(installed);
    t_treeAllowance = allowance;
    const pugi::xml_parse_result result = tree.load_buffer_inplace(
        document.data(), size_t(document.size()), kParseFlags, pugi::encoding_utf8);
    t_treeAllowance = -1;
    return result;
}

// Appended to the bytes before a fault to learn which elements were open there: the parser puts
// it inside the innermost open element.
constexpr char kFaultMarker[] = "<_/>";

// Candidate cuts tried after the '>' characters before a fault, at most.
constexpr int kMostCuts = 8;

// The text of a field: trimmed (white space beyond ASCII too), then entities decoded.
QString fieldText(QByteArrayView utf8)
{
    return HyperSpinDBParser::decodeEntities(QString::fromUtf8(utf8).trimmed());
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

QString fieldText(std::string_view utf8)
{
    // Most texts have nothing to trim or decode: plain ASCII at both ends, no ampersand.
    const auto plainEnd = [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !isAsciiSpace(c);
    };
    if (utf8.empty())
        return {};
    if (plainEnd(utf8.front()) && plainEnd(utf8.back()) && utf8.find('&') == std::string_view::npos)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return fieldText(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

// HyperSpinDBParser::readsAsEnabled() on an element's raw text: plain ASCII is decided on the
// bytes, anything else (entity names, other white space) on the trimmed and decoded text.
bool readsAsEnabled(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '&';
    });
    if (!plain)
        return HyperSpinDBParser::readsAsEnabled(fieldText(text));
    if (text.size() == 1)
        return text.front() != '0';
    return !(text.size() == 2 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'o');
}

} // namespace

struct HyperSpinDBParser::Tree
{
    // Makers, years, genres, ratings and parents repeat across a list: a field's text that one of
    // the last few games of the list had is shared with it rather than made again. Keyed by the
    // bytes in the parsed document, which outlives the walk.
    struct RecentTexts
    {
        static constexpr size_t kKept = 16;
        struct Entry
        {
            std::string_view bytes;
            QString text;
        };
        std::array<Entry, kKept> entries;
        size_t next = 0;

        QString text(std::string_view bytes)
        {
            for (const Entry &entry : entries) {
                if (entry.bytes.size() == bytes.size() && entry.bytes.data() &&
                    std::memcmp(entry.bytes.data(), bytes.data(), bytes.size()) == 0)
                    return entry.text;
            }
            Entry &entry = entries[next];
            next = (next + 1) % kKept;
            entry = {bytes, fieldText(bytes)};
            return entry.text;
        }
    };
    struct SharedTexts
    {
        std::array<RecentTexts, 5> byField;

        RecentTexts *of(Element element)
        {
            switch (element) {
            case Element::manufacturer:
                return &byField[0];
            case Element::year:
                return &byField[1];
            case Element::genre:
                return &byField[2];
            case Element::rating:
                return &byField[3];
            case Element::cloneof:
                return &byField[4];
            default:
                return nullptr;
            }
        }
    };

    // Delivers the tree below top as the start and end events of a streaming read, in document
    // order and without recursion (lists may nest deeply), up to stop, if given: the elements
    // around stop were still open, so they never end.
    static void walk(HyperSpinDBParser &parser, const pugi::xml_node &top,
                     const pugi::xml_node &stop)
    {
        SharedTexts shared;
        pugi::xml_node node = top.first_child();
        while (node && node != stop) {
            if (node.type() == pugi::node_element) {
                const Element element = classify(node.name());
                pugi::xml_node child = node.first_child();
                if (!child) {
                    leaf(parser, node, element, shared);
                } else {
                    start(parser, node, element);
                    // A game as lists write it, fields without children of their own, is read
                    // in one pass; the walk goes on from a child with children, if any.
                    if (element == Element::game) {
                        for (; child && !child.first_child(); child = child.next_sibling()) {
                            if (child == stop)
                                return;
                            if (child.type() == pugi::node_element)
                                leaf(parser, child, classify(child.name()), shared);
                        }
                    }
                    if (child) {
                        node = child;
                        continue;
                    }
                    end(parser, node, element);
                }
            }
            while (!node.next_sibling()) {
                node = node.parent();
                if (!node || node == top)
                    return;
                end(parser, node, classify(node.name()));
            }
            node = node.next_sibling();
        }
    }

    static void start(HyperSpinDBParser &parser, const pugi::xml_node &node, Element element)
    {
        std::optional<QString> name;
        if (element == Element::game) {
            if (const pugi::xml_attribute attribute = node.attribute("name"))
                name = QString::fromUtf8(attribute.value());
        }
        parser.start(element, std::move(name));
    }

    // The end of an element with children.
    static void end(HyperSpinDBParser &parser, const pugi::xml_node &node, Element element)
    {
        const bool field = element != Element::other && element != Element::game;
        parser.end(element, field ? collectedText(node) : QString());
    }

    // An element without children starts and ends at once; a field's text is its value.
    static void leaf(HyperSpinDBParser &parser, const pugi::xml_node &node, Element element,
                     SharedTexts &shared)
    {
        switch (element) {
        case Element::other:
            return;
        case Element::game:
            start(parser, node, element);
            parser.end(element, QString());
            return;
        case Element::enabled:
            parser.m_currentEnabled = zephyrola::readsAsEnabled(std::string_view(node.value()));
            return;
        default:
            break;
        }
        const std::string_view value = node.value();
        RecentTexts *texts = shared.of(element);
        parser.end(element, texts ? texts->text(value) : fieldText(value));
    }

    // What a streaming reader has collected when the element ends: the character data after its
    // last child element. Text before any child is the element's value; later pieces (split by
    // comments or CDATA) are text children.
    static QString collectedText(const pugi::xml_node &element)
    {
        pugi::xml_node piece = element.first_child();
        if (!piece)
            return fieldText(QByteArrayView(element.value()));
        QByteArray joined = element.value();
        for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) {
                joined.clear();
                piece = child.next_sibling();
                break;
            }
        }
        for (; piece; piece = piece.next_sibling()) {
            if (piece.type() == pugi::node_pcdata)
                joined += piece.value();
        }
        return fieldText(joined);
    }

    // The offset of the '<' of the element started last, or -1 when there is none.
    static qsizetype lastElementStart(const pugi::xml_node &top)
    {
        ptrdiff_t nameAt = -1;
        for (pugi::xml_node node = top;;) {
            pugi::xml_node child = node.last_child();
            while (child && child.type() != pugi::node_element)
                child = child.previous_sibling();
            if (!child)
                break;
            node = child;
            nameAt = node.offset_debug();
        }
        return nameAt > 0 ? qsizetype(nameAt - 1) : -1;
    }

    // The fault marker as parsed after bytes cut at cut, or none when it did not become an
    // element there (the cut was inside a tag, comment or CDATA section).
    static pugi::xml_node faultMarker(const pugi::xml_node &top, qsizetype cut)
    {
        pugi::xml_node node = top;
        while (node.last_child())
            node = node.last_child();
        const bool marker = node.type() == pugi::node_element &&
                            std::strcmp(node.name(), "_") == 0 && node.offset_debug() == cut + 1;
        return marker ? node : pugi::xml_node();
    }
};

HyperSpinDBParser::HyperSpinDBParser()
    : m_ids([] {
          std::array<quint32, 8> seed;
          QRandomGenerator::system()->fillRange(seed.data(), seed.size());
          return QRandomGenerator(seed.data(), seed.size());
      }())
{
}

bool HyperSpinDBParser::parse(const QByteArray &bytes)
{
    // The caller's bytes stay as they are: the parse writes into a copy of its own.
    return parseDocument(toUtf8Document(bytes), [&] { return toUtf8Document(bytes); });
}

bool HyperSpinDBParser::parseDocument(QByteArray document,
                                      const std::function<QByteArray()> &original)
{
    m_stoppedAtMemoryLimit = false;
    const qint64 allowance = kTreeBytesPerByte * document.size() + kTreeSlackBytes;
    qsizetype fault = 0;
    qsizetype lastStart = -1;
    {
        pugi::xml_document tree;
        const pugi::xml_parse_result result = parseInPlace(tree, document, allowance);
        if (result) {
            Tree::walk(*this, tree, pugi::xml_node());
            return true;
        }
        m_stoppedAtMemoryLimit = result.status == pugi::status_out_of_memory;
        fault = qsizetype(std::clamp<ptrdiff_t>(result.offset, 0, document.size()));
        lastStart = Tree::lastElementStart(tree);
    }
    document = QByteArray();
    if (lastStart < 0)
        return false;
    // The elements that ended before the fault are those that end in the bytes before it. Those
    // bytes are parsed again with a marker after them, which lands inside the innermost element
    // still open. The cut must fall between nodes: after a '>' from the fault back to the start
    // of the last element (the first that takes the marker), else before that element, where the
    // parser certainly was between nodes.
    const QByteArray bytes = original();
    if (bytes.size() <= lastStart)
        return false;
    QList<qsizetype> cuts;
    for (qsizetype at = std::min(fault, bytes.size() - 1);
         at > lastStart && cuts.size() < kMostCuts; --at) {
        if (bytes.at(at) == '>')
            cuts.append(at + 1);
    }
    cuts.append(lastStart);
    QByteArray attempt;
    for (const qsizetype cut : cuts) {
        attempt.clear();
        attempt.append(bytes.constData(), cut);
        attempt.append(kFaultMarker);
        pugi::xml_document tree;
        // The same allowance as before, and room for the marker.
        parseInPlace(tree, attempt, allowance + 64 * 1024);
        if (const pugi::xml_node marker = Tree::faultMarker(tree, cut)) {
            Tree::walk(*this, tree, marker);
            return false;
        }
    }
    return false;
}

QList<Game> HyperSpinDBParser::readGames(const QByteArray &bytes)
{
    HyperSpinDBParser parser;
    parser.parse(bytes);
    return parser.takeGames();
}

QList<Game> HyperSpinDBParser::readFile(const QString &path, QString *error, bool *complete)
{
    if (complete)
        *complete = false;
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Game list \"%1\" %2").arg(path, why);
        return QList<Game>();
    };
    if (error)
        error->clear();
    QString problem;
    std::optional<QByteArray> bytes = RegularFile::read(path, kMaxFileBytes, &problem);
    if (!bytes) {
        if (!QFileInfo::exists(path))
            return {};
        if (!RegularFile::exists(path))
            return fail(QStringLiteral("is not a regular file; it was not read."));
        if (QFileInfo(path).size() > kMaxFileBytes)
            return fail(QStringLiteral("is larger than %1 MB; it was not read.")
                            .arg(kMaxFileBytes / (1024 * 1024)));
        return fail(QStringLiteral("could not be read: %1.").arg(problem));
    }
    QByteArray document = toUtf8Document(*bytes);
    bytes.reset(); // the document holds the only reference: parsed where it lies
    const bool blank = std::all_of(document.cbegin(), document.cend(),
                                   [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    HyperSpinDBParser parser;
    const bool wellFormed = parser.parseDocument(std::move(document), [&] {
        // Only a malformed list needs the bytes as they were: read the file again.
        const std::optional<QByteArray> again = RegularFile::read(path, kMaxFileBytes);
        return again ? toUtf8Document(*again) : QByteArray();
    });
    if (complete)
        *complete = wellFormed || blank;
    if (parser.stoppedAtMemoryLimit())
        fail(QStringLiteral("nests or repeats elements far beyond a game list of its size; only "
                            "the games before that point were read."));
    return parser.takeGames();
}

HyperSpinDBParser::Element HyperSpinDBParser::classify(const char *name)
{
    // In any letter case: setting bit 5 maps only an upper-case letter onto its lower-case form,
    // and the names are lower-case letters only.
    const size_t length = std::strlen(name);
    const auto is = [&](const char *lower) {
        for (size_t i = 0; i < length; ++i) {
            if ((name[i] | 0x20) != lower[i])
                return false;
        }
        return true;
    };
    switch (length) {
    case 4:
        return is("game") ? Element::game : is("year") ? Element::year : Element::other;
    case 5:
        return is("genre") ? Element::genre : Element::other;
    case 6:
        return is("rating") ? Element::rating : Element::other;
    case 7:
        return is("enabled") ? Element::enabled : is("cloneof") ? Element::cloneof : Element::other;
    case 11:
        return is("description") ? Element::description : Element::other;
    case 12:
        return is("manufacturer") ? Element::manufacturer : Element::other;
    default:
        return Element::other;
    }
}

HyperSpinDBParser::Element HyperSpinDBParser::classify(QStringView elementName)
{
    return classify(elementName.toUtf8().constData());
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
    m_currentName.reset();
    if (nameAttribute)
        m_currentName = decodeEntities(*nameAttribute);
    m_currentDescription.clear();
    m_currentManufacturer.clear();
    m_currentYear.clear();
    m_currentGenre.clear();
    m_currentRating.clear();
    m_currentCloneOf.clear();
    m_currentEnabled = true;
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
        m_currentEnabled = readsAsEnabled(text);
        break;
    case Element::cloneof:
        m_currentCloneOf = std::move(text);
        break;
    case Element::game:
        // A game needs a name that is safe to use as a file name and an emulator argument.
        if (m_currentName && isSafeGameName(*m_currentName))
            appendGame();
        m_currentName.reset();
        break;
    case Element::other:
        break;
    }
    m_buffer.clear();
}

void HyperSpinDBParser::appendGame()
{
    // A random (version 4) id from the parser's own generator: asking the system for every game
    // costs more than reading it.
    std::array<quint32, 4> words;
    m_ids.fillRange(words.data(), words.size());
    QUuid id(words[0], ushort(words[1]), ushort((words[1] >> 16 & 0x0FFF) | 0x4000),
             uchar((words[2] & 0x3F) | 0x80), uchar(words[2] >> 8), uchar(words[2] >> 16),
             uchar(words[2] >> 24), uchar(words[3]), uchar(words[3] >> 8), uchar(words[3] >> 16),
             uchar(words[3] >> 24));
    // The fields are moved out: no game can end before the next game starts and resets them.
    Game &game = m_games.emplace_back();
    game.id = id;
    game.name = std::move(*m_currentName);
    game.title = m_currentDescription.isEmpty() ? game.name : std::move(m_currentDescription);
    game.manufacturer = std::move(m_currentManufacturer);
    game.year = std::move(m_currentYear);
    game.genre = std::move(m_currentGenre);
    game.rating = std::move(m_currentRating);
    game.enabled = m_currentEnabled;
    if (!m_currentCloneOf.isEmpty())
        game.cloneOf = std::move(m_currentCloneOf);
}

bool HyperSpinDBParser::readsAsEnabled(QStringView text)
{
    // Only "no" in any letter case and "0" switch a game off.
    return !((text.size() == 2 && text.compare(u"no", Qt::CaseInsensitive) == 0) || text == u"0");
}

QString HyperSpinDBParser::decodeEntities(const QString &text)
{
    if (!text.contains(u'&') || !text.contains(u';'))
        return text;
    static const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("&amp;"), QStringLiteral("&")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},
    };
    QString result = text;
    // The second pass resolves what the first one uncovered ("&amp;lt;" written as "&amp;amp;lt;");
    // a name without an ampersand is left alone, so text such as "Volt;age" stays as written.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &[name, character] : pairs)
            result.replace(name, character);
    }
    return result;
}

} // namespace zephyrola
