#include "core/HyperSpinDBParser.h"

#include "base/HugePages.h"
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

// A field's text as a streaming reader collects it when the field has children: the character
// data after its last child element. Text before any child is the element's value; later pieces
// (split by comments or CDATA) are text children.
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
    // Room for the games of a typical list at once (games take 150 to 400 bytes of a list): room
    // never written takes no memory.
    m_games.reserve(m_games.size() + document.size() / kBytesPerGame);
    adviseHugePages(m_games.data() + m_games.size(),
                    size_t(m_games.capacity() - m_games.size()) * sizeof(Game));
    const qint64 allowance = kTreeBytesPerByte * document.size() + kTreeSlackBytes;
    qsizetype fault = 0;
    qsizetype lastStart = -1;
    {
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
    for (const qsizetype cut : cuts) {
        QByteArray attempt = bytes.left(cut) + kFaultMarker;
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
// element starts when the walk reaches it and ends when the walk leaves it, as a streaming reader
// would see them. The walk ends at stop, if given: the elements around it were still open, so
// they never end.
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
        if (shared.size() < kMostSharedTexts)
            shared.insert(bytes, text);
        return text;
    };
    // Each accessor of a node is a call into pugixml: the walk asks each node as little as it can.
    // Only elements have names (the parse keeps no declarations or processing instructions).
    const bool bounded = !stop.empty();
    pugi::xml_node node = top.first_child();
    if (node.empty())
        return;
    for (;;) {
        if (bounded && node == stop)
            return;
        if (const char *name = node.name(); *name) {
            const Element element = classify(name);
            if (element == Element::game) {
                std::optional<QString> gameName;
                if (const pugi::xml_attribute attribute = node.attribute("name"))
                    gameName = QString::fromUtf8(attribute.value());
                start(element, std::move(gameName));
            }
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            // Without children the element ends at once, its value as its text. Of `enabled` only
            // whether it reads as enabled is kept.
            if (element == Element::enabled) {
                if (m_game)
                    m_game->enabled = enabledText(QByteArrayView(node.value()));
            } else if (element != Element::other) {
                end(element, isField(element) ? textOf(element, node.value()) : QString());
            }
        }
        pugi::xml_node next = node.next_sibling();
        while (!next) {
            node = node.parent();
            if (node == top)
                return;
            const Element element = classify(node.name());
            if (element != Element::other)
                end(element, isField(element) ? collectedText(node) : QString());
            next = node.next_sibling();
        }
        node = next;
    }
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
    m_buffer.clear();
    if (element != Element::game)
        return;
    m_game.reset();
    if (nameAttribute) {
        m_game.emplace();
        m_game->name = std::move(*nameAttribute);
        if (m_game->name.contains(u'&'))
            m_game->name = decodeEntities(m_game->name);
    }
}

void HyperSpinDBParser::end(Element element, QString &&text)
{
    m_buffer.clear();
    if (!m_game)
        return;
    switch (element) {
    case Element::description:
        m_game->title = std::move(text);
        break;
    case Element::manufacturer:
        m_game->manufacturer = std::move(text);
        break;
    case Element::year:
        m_game->year = std::move(text);
        break;
    case Element::genre:
        m_game->genre = std::move(text);
        break;
    case Element::rating:
        m_game->rating = std::move(text);
        break;
    case Element::enabled:
        m_game->enabled = readsAsEnabled(text);
        break;
    case Element::cloneof:
        m_game->cloneOf = text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
        break;
    case Element::game:
        // A game needs a name that is safe to use as a file name and an emulator argument.
        if (isSafeGameName(m_game->name))
            appendGame();
        m_game.reset();
        break;
    case Element::other:
        break;
    }
}

void HyperSpinDBParser::appendGame()
{
    // A random (version 4) id from the parser's own generator: asking the system for every game
    // costs more than reading it.
    std::array<char, 16> bytes;
    m_ids.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
    m_game->id = QUuid::fromRfc4122(QByteArrayView(bytes.data(), bytes.size()));
    m_game->id.data3 = (m_game->id.data3 & 0x0FFF) | 0x4000;
    m_game->id.data4[0] = (m_game->id.data4[0] & 0x3F) | 0x80;
    if (m_game->title.isEmpty())
        m_game->title = m_game->name;
    m_games.append(std::move(*m_game));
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
