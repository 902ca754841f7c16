#include "core/HyperSpinDBParser.h"

#include "base/RegularFile.h"
#include "base/TextDecoding.h"

#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zephyrola {

namespace {

// The elements the reader knows, by name in any letter case.
enum class Element
{
    other,
    game,
    description,
    manufacturer,
    year,
    genre,
    rating,
    enabled,
    cloneof
};

Element classify(const char *name)
{
    // In any letter case: setting bit 5 maps only an upper-case letter onto its lower-case form.
    const auto is = [name](const char *lower) {
        const char *c = name;
        for (; *lower; ++c, ++lower) {
            if ((*c | 0x20) != *lower)
                return false;
        }
        return *c == '\0';
    };
    switch (*name | 0x20) {
    case 'g':
        return is("game") ? Element::game : is("genre") ? Element::genre : Element::other;
    case 'd':
        return is("description") ? Element::description : Element::other;
    case 'm':
        return is("manufacturer") ? Element::manufacturer : Element::other;
    case 'y':
        return is("year") ? Element::year : Element::other;
    case 'r':
        return is("rating") ? Element::rating : Element::other;
    case 'e':
        return is("enabled") ? Element::enabled : Element::other;
    case 'c':
        return is("cloneof") ? Element::cloneof : Element::other;
    default:
        return Element::other;
    }
}

// Fields whose texts recur across a list (a few hundred makers for thousands of games).
bool isRepeated(Element element)
{
    return element == Element::manufacturer || element == Element::year ||
           element == Element::genre || element == Element::rating;
}

// The bytes a game takes in a list, about the fewest of real lists: games are reserved for.
constexpr qsizetype kBytesPerGame = 160;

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
    const pugi::xml_parse_result result =
        tree.load_buffer_inplace(document.data(), size_t(document.size()),
                                 HyperSpinDBParser::kParseFlags, pugi::encoding_utf8);
    t_treeAllowance = -1;
    return result;
}

// The text of a field: trimmed (white space beyond ASCII too), then entities decoded.
QString fieldText(QByteArrayView utf8)
{
    // Most texts have nothing to trim or decode: plain ASCII at both ends, no ampersand.
    const auto plain = [](char c) { return uchar(c) > ' ' && uchar(c) < 0x80; };
    if (!utf8.isEmpty() && plain(utf8.front()) && plain(utf8.back()) && !utf8.contains('&'))
        return QString::fromUtf8(utf8);
    return HyperSpinDBParser::decodeEntities(QString::fromUtf8(utf8).trimmed());
}

// Whether an `enabled` field's text reads as enabled. A plain text is judged on its bytes, without
// making a string of it.
bool enabledText(QByteArrayView utf8)
{
    const auto plain = [](char c) { return uchar(c) > ' ' && uchar(c) < 0x80 && c != '&'; };
    if (std::all_of(utf8.begin(), utf8.end(), plain))
        return !((utf8.size() == 2 && (utf8[0] | 0x20) == 'n' && (utf8[1] | 0x20) == 'o') ||
                 utf8 == "0");
    return HyperSpinDBParser::readsAsEnabled(fieldText(utf8));
}

// A field's text when the field has children: the character data after its last child element.
// Text before any child is the element's value; later pieces (split by comments or CDATA) are text
// children.
QString collectedText(const pugi::xml_node &field)
{
    QByteArray text = field.value();
    for (pugi::xml_node child = field.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            text.clear();
        else if (child.type() == pugi::node_pcdata)
            text += child.value();
    }
    return fieldText(text);
}

// Appended to the bytes before a fault to learn which elements were open there: the parser puts
// it inside the innermost open element.
constexpr char kFaultMarker[] = "<_/>";

// Candidate cuts tried after the '>' characters before a fault, at most.
constexpr int kMostCuts = 8;

// The offset of the '<' of the element started last, or -1 when there is none.
qsizetype lastElementStart(const pugi::xml_node &top)
{
    ptrdiff_t nameAt = -1;
    for (pugi::xml_node node = top.last_child(); node; node = node.last_child()) {
        while (node && node.type() != pugi::node_element)
            node = node.previous_sibling();
        if (!node)
            break;
        nameAt = node.offset_debug();
    }
    return nameAt > 0 ? qsizetype(nameAt - 1) : -1;
}

// The fault marker as parsed after bytes cut at cut, or none when it did not become an element
// there (the cut was inside a tag, comment or CDATA section).
pugi::xml_node faultMarker(const pugi::xml_node &top, qsizetype cut)
{
    pugi::xml_node node = top;
    while (node.last_child())
        node = node.last_child();
    const bool marker = node.type() == pugi::node_element && std::strcmp(node.name(), "_") == 0 &&
                        node.offset_debug() == cut + 1;
    return marker ? node : pugi::xml_node();
}

} // namespace

const unsigned HyperSpinDBParser::kParseFlags =
    pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_embed_pcdata;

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
    m_stoppedAtMemoryLimit = false;
    const QByteArray utf8 = toUtf8Document(bytes);
    // Room for the games of a typical list at once (games take 150 to 400 bytes of a list): room
    // never written takes no memory.
    m_games.reserve(m_games.size() + utf8.size() / kBytesPerGame);
    const qint64 allowance = kTreeBytesPerByte * utf8.size() + kTreeSlackBytes;
    qsizetype fault = 0;
    qsizetype lastStart = -1;
    {
        // Parsed where it lies, in a copy of its own: utf8 stays as it was, for a fault.
        QByteArray document = utf8;
        pugi::xml_document tree;
        const pugi::xml_parse_result result = parseInPlace(tree, document, allowance);
        if (result) {
            readTree(tree, pugi::xml_node());
            return true;
        }
        m_stoppedAtMemoryLimit = result.status == pugi::status_out_of_memory;
        fault = qsizetype(std::clamp<ptrdiff_t>(result.offset, 0, document.size()));
        lastStart = lastElementStart(tree);
    }
    if (lastStart < 0 || utf8.size() <= lastStart)
        return false;
    // The elements that ended before the fault are those that end in the bytes before it. Those
    // bytes are parsed again with a marker after them, which lands inside the innermost element
    // still open. The cut must fall between nodes: after a '>' from the fault back to the start
    // of the last element (the first that takes the marker), else before that element, where the
    // parser certainly was between nodes.
    QList<qsizetype> cuts;
    for (qsizetype at = std::min(fault, utf8.size() - 1); at > lastStart && cuts.size() < kMostCuts;
         --at) {
        if (utf8.at(at) == '>')
            cuts.append(at + 1);
    }
    cuts.append(lastStart);
    for (const qsizetype cut : cuts) {
        QByteArray attempt = utf8.left(cut) + kFaultMarker;
        pugi::xml_document tree;
        // The same allowance as before, and room for the marker.
        parseInPlace(tree, attempt, allowance + 64 * 1024);
        if (const pugi::xml_node marker = faultMarker(tree, cut)) {
            readTree(tree, marker);
            return false;
        }
    }
    return false;
}

// Visits the elements below top in document order, without recursion (lists may nest deeply): an
// element starts when the walk reaches it and ends when the walk leaves it. The walk ends at stop,
// if given: the elements around it were still open, so they never end.
void HyperSpinDBParser::readTree(const pugi::xml_node &top, const pugi::xml_node &stop)
{
    // Makers, years, genres and ratings repeat from game to game: each such text is made once and
    // shared by every game that has it, which saves most of a list's strings. The texts are found
    // by their bytes in the parsed document, which outlives the walk.
    QHash<QByteArrayView, QString> shared;
    const auto textOf = [&shared](Element element, const char *value) {
        const QByteArrayView bytes(value);
        if (!isRepeated(element))
            return fieldText(bytes);
        if (const auto found = shared.constFind(bytes); found != shared.cend())
            return *found;
        QString text = fieldText(bytes);
        // A list may hold any number of different texts: past this many, each is made anew.
        if (shared.size() < HyperSpinDBParser::kMostSharedTexts)
            shared.insert(bytes, text);
        return text;
    };
    // The game being read: none outside one, or when its element has no name attribute. A field
    // stores its text in it when the field ends; the game is kept when its element ends.
    std::optional<Game> game;
    const auto end = [&](Element element, const pugi::xml_node &node, bool hasChildren) {
        if (!game || element == Element::other)
            return;
        // Of `enabled` only whether it reads as enabled is kept.
        if (element == Element::enabled) {
            game->enabled = hasChildren ? readsAsEnabled(collectedText(node))
                                        : enabledText(QByteArrayView(node.value()));
            return;
        }
        if (element == Element::game) {
            // A game needs a name that is safe to use as a file name and an emulator argument.
            if (isSafeGameName(game->name))
                appendGame(std::move(*game));
            game.reset();
            return;
        }
        QString text = hasChildren ? collectedText(node) : textOf(element, node.value());
        switch (element) {
        case Element::description:
            game->title = std::move(text);
            break;
        case Element::manufacturer:
            game->manufacturer = std::move(text);
            break;
        case Element::year:
            game->year = std::move(text);
            break;
        case Element::genre:
            game->genre = std::move(text);
            break;
        case Element::rating:
            game->rating = std::move(text);
            break;
        case Element::cloneof:
            game->cloneOf = text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
            break;
        default:
            break;
        }
    };
    // Each accessor of a node is a call into pugixml: the walk asks each node as little as it can.
    // Only elements have names (the parse keeps no declarations or processing instructions).
    pugi::xml_node node = top.first_child();
    while (node && node != stop) {
        if (const char *name = node.name(); *name) {
            const Element element = classify(name);
            if (element == Element::game) {
                game.reset();
                if (const pugi::xml_attribute attribute = node.attribute("name")) {
                    game.emplace();
                    game->name = decodeEntities(QString::fromUtf8(attribute.value()));
                }
            }
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            end(element, node, false);
        }
        // Up from the last child of each element, which ends on the way.
        pugi::xml_node next = node.next_sibling();
        while (!next) {
            node = node.parent();
            if (node == top)
                return;
            end(classify(node.name()), node, true);
            next = node.next_sibling();
        }
        node = next;
    }
}

void HyperSpinDBParser::appendGame(Game &&game)
{
    // A random (version 4) id from the parser's own generator: asking the system for every game
    // costs more than reading it.
    std::array<char, 16> bytes;
    m_ids.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
    game.id = QUuid::fromRfc4122(QByteArrayView(bytes.data(), bytes.size()));
    game.id.data3 = (game.id.data3 & 0x0FFF) | 0x4000;
    game.id.data4[0] = (game.id.data4[0] & 0x3F) | 0x80;
    if (game.title.isEmpty())
        game.title = game.name;
    m_games.append(std::move(game));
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
    const std::optional<QByteArray> bytes = RegularFile::read(path, kMaxFileBytes, &problem);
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
    HyperSpinDBParser parser;
    const bool wellFormed = parser.parse(*bytes);
    if (complete) {
        *complete = wellFormed || std::all_of(bytes->cbegin(), bytes->cend(), [](char c) {
                        return c == ' ' || (c >= '\t' && c <= '\r');
                    });
    }
    if (parser.stoppedAtMemoryLimit())
        fail(QStringLiteral("nests or repeats elements far beyond a game list of its size; only "
                            "the games before that point were read."));
    return parser.takeGames();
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
