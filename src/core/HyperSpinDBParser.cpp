#include "core/HyperSpinDBParser.h"

#include "core/TextArena.h"
#include "base/TextDecoding.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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
        if (m_used == m_batch.size()) {
            m_generator.fillRange(m_batch.data(), m_batch.size());
            m_used = 0;
        }
        const quint32 *words = m_batch.data() + m_used;
        m_used += 4;
        const auto byte = [&](int word, int shift) { return uchar(words[word] >> shift); };
        return QUuid(words[0], ushort(words[1]),
                     ushort((words[1] >> 16 & 0x0FFF) | 0x4000), // version 4
                     uchar((byte(2, 0) & 0x3F) | 0x80),          // RFC 4122 variant
                     byte(2, 8), byte(2, 16), byte(2, 24), byte(3, 0), byte(3, 8), byte(3, 16),
                     byte(3, 24));
    }

private:
    static std::array<quint32, 8> systemSeed()
    {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return seed;
    }

    QRandomGenerator m_generator;
    std::array<quint32, 256> m_batch{};
    size_t m_used = m_batch.size();
};

namespace {

using Element = HyperSpinDBParser::Element;

// CDATA sections, comments and processing instructions are left out of the tree; an element's
// leading text is kept as its value rather than as a child.
constexpr unsigned kParseFlags =
    pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_embed_pcdata;

// The first eight bytes of a name of the given length (at most eight), in any letter case, as one
// word. Setting bit 5 maps only an upper-case letter onto its lower-case form, so a word made only
// of letters matches exactly the names that spell it in some letter case.
inline quint64 foldedWord(const char *bytes, size_t length)
{
    quint64 word = 0;
    std::memcpy(&word, bytes, length);
    quint64 mask = 0;
    std::memset(&mask, 0x20, length);
    return word | mask;
}

consteval quint64 word(std::string_view lower)
{
    quint64 word = 0;
    for (size_t i = 0; i < lower.size() && i < 8; ++i)
        word |= quint64(static_cast<unsigned char>(lower[i])) << (8 * i);
    return word;
}

// Whether name (NUL-terminated) is lower, a word of lower-case letters, in some letter case.
// Setting bit 5 maps only an upper-case letter onto its lower-case form. The bytes are read up to
// the first one that differs, so never past the name's end.
template <size_t N> inline bool spells(const char *name, const char (&lower)[N])
{
    for (size_t i = 0; i + 1 < N; ++i) {
        if ((name[i] | 0x20) != lower[i])
            return false;
    }
    return name[N - 1] == '\0';
}

// By the first letter, then the rest: names are read for every element of a list, and need not be
// measured first.
Element classifyUtf8(const char *name)
{
    switch (name[0] | 0x20) {
    case 'g':
        return spells(name + 1, "ame")    ? Element::game
               : spells(name + 1, "enre") ? Element::genre
                                          : Element::other;
    case 'd':
        return spells(name + 1, "escription") ? Element::description : Element::other;
    case 'c':
        return spells(name + 1, "loneof") ? Element::cloneof : Element::other;
    case 'm':
        return spells(name + 1, "anufacturer") ? Element::manufacturer : Element::other;
    case 'y':
        return spells(name + 1, "ear") ? Element::year : Element::other;
    case 'r':
        return spells(name + 1, "ating") ? Element::rating : Element::other;
    case 'e':
        return spells(name + 1, "nabled") ? Element::enabled : Element::other;
    default:
        return Element::other;
    }
}

// Zero bytes after the end of a document the reader parses. Every name and text of the parsed tree
// lies in the document (or is an empty string) and ends with a NUL, so with this padding sixteen
// bytes can be read from any of them at once.
constexpr qsizetype kDocumentPadding = 16;

QByteArray withPadding(const QByteArray &bytes)
{
    QByteArray padded;
    padded.reserve(bytes.size() + kDocumentPadding);
    padded.append(bytes);
    padded.append(kDocumentPadding, '\0');
    return padded;
}

#if defined(__SSE2__)
// The names classifyUtf8() knows, in a table keyed by length and first letter; each slot holds the
// name in lower case and a NUL, and the masks that fold a name of each length and keep its bytes.
struct NameTable
{
    struct Slot
    {
        alignas(16) char pattern[16];
        Element element;
    };
    Slot entries[16];
    alignas(16) char fold[16][16];
    alignas(16) char keep[16][16];
};

constexpr unsigned nameSlot(size_t length, char first)
{
    return unsigned(length * 4 + (static_cast<unsigned char>(first) | 0x20)) & 15;
}

constexpr NameTable makeNameTable()
{
    NameTable table{};
    for (auto &slot : table.entries)
        slot.element = Element::other;
    constexpr std::pair<std::string_view, Element> names[] = {
        {"game", Element::game},
        {"description", Element::description},
        {"manufacturer", Element::manufacturer},
        {"year", Element::year},
        {"genre", Element::genre},
        {"rating", Element::rating},
        {"enabled", Element::enabled},
        {"cloneof", Element::cloneof}};
    for (const auto &[name, element] : names) {
        auto &slot = table.entries[nameSlot(name.size(), name[0])];
        for (size_t i = 0; i < name.size(); ++i)
            slot.pattern[i] = name[i];
        slot.element = element;
    }
    for (size_t length = 0; length < 16; ++length) {
        for (size_t i = 0; i < 16; ++i) {
            table.fold[length][i] = i < length ? 0x20 : 0;
            table.keep[length][i] = i <= length ? char(0xFF) : 0;
        }
    }
    return table;
}

constexpr NameTable kNames = makeNameTable();

// The names of the table differ in length or first letter.
static_assert([] {
    int used = 0;
    for (const auto &slot : kNames.entries)
        used += slot.element != Element::other;
    return used == 8;
}());

inline __m128i load16(const char *bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}
#endif

// classifyUtf8() for a name in a padded document, sixteen bytes at once.
Element classifyInDocument(const char *name)
{
#if defined(__SSE2__)
    if (!*name)
        return Element::other; // an empty name may be the tree's own empty string
    const __m128i chunk = load16(name);
    const unsigned nul = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    if (!nul)
        return Element::other; // longer than any name the reader knows
    const auto length = unsigned(__builtin_ctz(nul));
    const NameTable::Slot &slot = kNames.entries[nameSlot(length, name[0])];
    // Bit 5 set on the name's bytes, the NUL kept, what follows it cleared.
    const __m128i folded = _mm_and_si128(_mm_or_si128(chunk, load16(kNames.fold[length])),
                                         load16(kNames.keep[length]));
    const bool same = _mm_movemask_epi8(_mm_cmpeq_epi8(folded, load16(slot.pattern))) == 0xFFFF;
    return same ? slot.element : Element::other;
#else
    return classifyUtf8(name);
#endif
}

// strlen() for a text in a padded document.
size_t lengthInDocument(const char *text)
{
#if defined(__SSE2__)
    if (!*text)
        return 0; // an empty text may be the tree's own empty string
    for (size_t at = 0;; at += 16) {
        const unsigned nul =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(text + at), _mm_setzero_si128())));
        if (nul)
            return at + unsigned(__builtin_ctz(nul));
    }
#else
    return std::strlen(text);
#endif
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// HyperSpinDBParser::decodeEntities() on UTF-8 bytes. The names it replaces and the characters it
// puts in their place are ASCII, which UTF-8 never uses inside a longer character, so replacing
// bytes gives the same text.
std::string decodeEntitiesUtf8(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> pairs[] = {
        {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string result(text);
    if (text.find('&') == std::string_view::npos || text.find(';') == std::string_view::npos)
        return result;
    std::string replaced;
    // Each replacement runs over the whole result of the one before, twice over the table.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &[name, character] : pairs) {
            size_t at = result.find(name);
            if (at == std::string::npos)
                continue;
            replaced.clear();
            size_t from = 0;
            for (; at != std::string::npos; at = result.find(name, from)) {
                replaced.append(result, from, at - from);
                replaced += character;
                from = at + name.size();
            }
            replaced.append(result, from);
            result.swap(replaced);
        }
    }
    return result;
}

// Makes field texts: trimmed, entities decoded. Texts that repeat across a list (makers, years,
// genres, ratings, clone parents) share one string: each field remembers the texts it has made in a
// small table indexed by a hash of their bytes. The others (titles, names) are written into shared
// blocks rather than allocated one by one.
class FieldTexts
{
public:
    // The text of utf8 as it is.
    QString plain(std::string_view utf8) { return m_arena.fromUtf8(utf8); }

    // inDocument: the text lies in a parsed (padded) document rather than in a joining buffer;
    // only such texts are remembered. The table keeps a copy of each remembered text's bytes, so
    // the document may be a buffer that the next slice overwrites.
    QString make(std::string_view text, int sharedSlot, bool inDocument)
    {
        while (!text.empty() && isAsciiSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isAsciiSpace(text.back()))
            text.remove_suffix(1);
        if (text.empty())
            return {};
        // A remembered text passed the checks below when it was made.
        const bool remembered = sharedSlot >= 0 && inDocument;
        Entry *entry = nullptr;
        if (remembered) {
            const auto slot = size_t(sharedSlot);
            entry = &m_entries[kTableStart[slot] + size_t(quickHash(text) >> kTableShift[slot])];
            if (entry->keySize == text.size() &&
                std::memcmp(m_keys.data() + entry->keyAt, text.data(), text.size()) == 0)
                return entry->text;
        }
        // Other white space (such as a no-break space) can only stand at an end that is not ASCII:
        // such texts are trimmed as text. Every reference the decoder resolves starts with an
        // ampersand.
        if (static_cast<unsigned char>(text.front()) >= 0x80 ||
            static_cast<unsigned char>(text.back()) >= 0x80)
            return HyperSpinDBParser::decodeEntities(
                QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed());
        if (std::memchr(text.data(), '&', text.size())) {
            const std::string decoded = decodeEntitiesUtf8(text);
            return m_arena.fromUtf8(decoded);
        }
        if (!entry)
            return m_arena.fromUtf8(text);
        entry->keyAt = m_keys.size();
        entry->keySize = text.size();
        m_keys.append(text);
        entry->text = m_arena.fromUtf8(text);
        return entry->text;
    }

private:
    // From the length and up to eight bytes at each end: enough to spread the few distinct texts of
    // a field, and a hit is always confirmed by comparing the bytes. text lies in a padded
    // document, so eight bytes can be read from its start whatever its length.
    static quint64 quickHash(std::string_view text)
    {
        quint64 head = 0;
        quint64 tail = 0;
        std::memcpy(&head, text.data(), 8);
        if (text.size() >= 8)
            std::memcpy(&tail, text.data() + text.size() - 8, 8);
        else
            head &= (quint64(1) << (8 * text.size())) - 1;
        const quint64 mixed =
            (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ text.size();
        // The top bits of a second product depend on every byte read; a power-of-two table takes
        // them without a division.
        return (mixed ^ (mixed >> 29)) * 0xBF58476D1CE4E5B9ULL;
    }

    // A remembered text's bytes lie in m_keys, which only grows: no more than the bytes of the
    // texts read.
    struct Entry
    {
        size_t keyAt = 0;
        size_t keySize = 0;
        QString text;
    };
    // One table a field, small enough together to stay in the processor's nearest cache: makers
    // are many, the other fields have a few distinct texts, and clones follow their parent.
    static constexpr std::array<size_t, 5> kTableStart = {0, 256, 320, 384, 448};
    static constexpr std::array<int, 5> kTableShift = {56, 58, 58, 58, 58}; // 256 or 64 entries
    std::array<Entry, 512> m_entries;
    std::string m_keys;
    TextArena m_arena;
};

// The enabled rule on the element's raw text: plain ASCII is decided on the bytes, anything else
// (entity names, other white space) after the full trimming and decoding.
bool enabledFromBytes(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    const auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '&'; };
    if (std::all_of(text.begin(), text.end(), plain)) {
        if (text.size() == 1)
            return text[0] != '0';
        return !(text.size() == 2 && char(text[0] | 0x20) == 'n' && char(text[1] | 0x20) == 'o');
    }
    return HyperSpinDBParser::readsAsEnabled(HyperSpinDBParser::decodeEntities(
        QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed()));
}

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
    case HyperSpinDBParser::Element::cloneof:
        return 4; // clones of one parent follow one another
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

// The text a streaming reader has collected when the element ends: the character data after its
// last child element (each element boundary starts a new collection). The tree keeps an element's
// leading text as its value; further pieces are text children. A text in one piece is returned
// where it lies in the document; pieces are put together in joined, and inDocument set to false.
std::string_view collectedText(const pugi::xml_node &element, std::string &joined, bool &inDocument)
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
    inDocument = false;
    joined.clear();
    if (!afterElements)
        joined += element.value();
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata)
            joined += child.value();
    }
    return joined;
}

// The games of a document, to size the list once: start tags "<game" as lists write them, and only
// when there are none, in any letter case. Tags in comments count too; an estimate above the
// number read costs only room.
qsizetype countGameTags(const char *bytes, size_t size)
{
    const auto endsTagName = [](char c) { return c == '>' || c == '/' || isAsciiSpace(c); };
    qsizetype count = 0;
    const char *const end = bytes + size;
    for (const char *at = bytes; end - at > 5;) {
        const void *found = ::memmem(at, size_t(end - at), "<game", 5);
        if (!found)
            break;
        at = static_cast<const char *>(found) + 5;
        count += at < end && endsTagName(*at);
    }
    if (count > 0)
        return count;
    for (const char *at = bytes; end - at > 5;) {
        const void *found = std::memchr(at, '<', size_t(end - at - 5));
        if (!found)
            break;
        at = static_cast<const char *>(found) + 1;
        count += foldedWord(at, 4) == word("game") && endsTagName(at[4]);
    }
    return count;
}

// The `</game>` tags in a run of bytes. A list has a tag every few dozen bytes, so the run is
// scanned sixteen bytes at a time for "</g" (an end tag of a game or a genre, in a list) rather
// than one call per tag.
qsizetype countGameEnds(const char *bytes, size_t size)
{
    qsizetype count = 0;
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i lessThan = _mm_set1_epi8('<');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i g = _mm_set1_epi8('g');
    // Each candidate at offset i < at + 16 is checked up to i + 7, within the run.
    for (; at + 16 + 6 <= size; at += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + 1));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + 2));
        unsigned candidates = unsigned(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(first, lessThan), _mm_cmpeq_epi8(second, slash)),
            _mm_cmpeq_epi8(third, g))));
        while (candidates) {
            count +=
                std::memcmp(bytes + at + unsigned(__builtin_ctz(candidates)) + 3, "ame>", 4) == 0;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; at + 7 <= size; ++at)
        count += std::memcmp(bytes + at, "</game>", 7) == 0;
    return count;
}

// A well-formed list read in slices: the root's start tag, then its content cut after `</game>` end
// tags into runs of a few dozen kilobytes, then the root's end tag. Each slice is parsed and walked
// while its bytes are still in the processor's cache, and the tree of one slice is small, so the
// memory of a read stays small whatever the size of the list. Bytes the reader may not overwrite
// are copied slice by slice into one small buffer, never whole: a copy of a whole list is memory
// the system has to hand out page by page again at every read.
struct SliceLayout
{
    std::string_view rootName;
    std::string_view rootStartTag;
    std::vector<std::pair<size_t, size_t>> slices; // [begin, end) offsets in the document
    size_t largestSlice = 0;
    qsizetype gameEnds = 0; // `</game>` tags in the content
};

constexpr size_t kSliceBytes = 48 * 1024;

// The layout of a document whose prolog holds only an XML declaration, processing instructions,
// comments and white space, and which ends with its root's end tag and white space; none for any
// other (such documents are read whole).
std::optional<SliceLayout> sliceLayout(const char *bytes, size_t size)
{
    const std::string_view text(bytes, size);
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        while (pos < size && isAsciiSpace(text[pos]))
            ++pos;
        if (text.substr(pos, 2) == "<?") {
            pos = text.find("?>", pos + 2);
            if (pos == std::string_view::npos)
                return std::nullopt;
            pos += 2;
        } else if (text.substr(pos, 4) == "<!--") {
            pos = text.find("-->", pos + 4);
            if (pos == std::string_view::npos)
                return std::nullopt;
            pos += 3;
        } else {
            break;
        }
    }
    if (pos + 1 >= size || text[pos] != '<')
        return std::nullopt;
    SliceLayout layout;
    const size_t nameBegin = pos + 1;
    size_t nameEnd = nameBegin;
    while (nameEnd < size && !isAsciiSpace(text[nameEnd]) && text[nameEnd] != '>' &&
           text[nameEnd] != '/')
        ++nameEnd;
    layout.rootName = text.substr(nameBegin, nameEnd - nameBegin);
    if (layout.rootName.empty())
        return std::nullopt;
    char quote = 0;
    size_t tagEnd = nameEnd;
    for (; tagEnd < size; ++tagEnd) {
        const char c = text[tagEnd];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>' || c == '<') {
            break;
        }
    }
    if (tagEnd >= size || text[tagEnd] != '>' || text[tagEnd - 1] == '/')
        return std::nullopt;
    layout.rootStartTag = text.substr(pos, tagEnd + 1 - pos);
    const size_t contentBegin = tagEnd + 1;
    // The end: "</" name, white space, ">", white space.
    size_t back = size;
    while (back > contentBegin && isAsciiSpace(text[back - 1]))
        --back;
    if (back == contentBegin || text[back - 1] != '>')
        return std::nullopt;
    --back;
    while (back > contentBegin && isAsciiSpace(text[back - 1]))
        --back;
    const size_t endTagLength = 2 + layout.rootName.size();
    if (back < contentBegin + endTagLength ||
        text.substr(back - layout.rootName.size(), layout.rootName.size()) != layout.rootName ||
        text.substr(back - endTagLength, 2) != "</")
        return std::nullopt;
    const size_t contentEnd = back - endTagLength;
    layout.gameEnds = countGameEnds(bytes + contentBegin, contentEnd - contentBegin);
    const std::string_view content = text.substr(0, contentEnd);
    constexpr std::string_view gameEnd = "</game>";
    size_t sliceBegin = contentBegin;
    while (contentEnd - sliceBegin > kSliceBytes) {
        const size_t found = content.find(gameEnd, sliceBegin + kSliceBytes - gameEnd.size());
        if (found == std::string_view::npos)
            break;
        layout.slices.emplace_back(sliceBegin, found + gameEnd.size());
        sliceBegin = found + gameEnd.size();
    }
    layout.slices.emplace_back(sliceBegin, contentEnd);
    for (const auto &[begin, end] : layout.slices)
        layout.largestSlice = std::max(layout.largestSlice, end - begin);
    return layout;
}

} // namespace

// Delivers the parsed tree to the parser as the start, text and end events of a streaming read, in
// document order, without recursion (lists may nest deeply). The tree is one parsed in place from a
// document with kDocumentPadding after its end. firstOpen is the deepest element left
// open by a fault: its end and everything after it never reached the reader.
class HyperSpinDBWalker
{
public:
    // texts may be shared by the walks over the slices of one document.
    static void walk(HyperSpinDBParser &parser, const pugi::xml_document &document,
                     const pugi::xml_node &firstOpen, FieldTexts &texts)
    {
        std::string joined;
        std::vector<Element> open;
        const bool hasFirstOpen = bool(firstOpen);
        // The end of an element with child nodes: its text is what follows its last child element.
        const auto endWithChildren = [&](const pugi::xml_node &node, Element element) {
            if (element == Element::other || element == Element::game) {
                parser.end(element, QString());
                return;
            }
            bool inDocument = true;
            const std::string_view text = collectedText(node, joined, inDocument);
            setField(parser, element, text, inDocument, texts);
            parser.m_buffer.clear();
        };
        pugi::xml_node node = document.first_child();
        while (node) {
            if (node.type() == pugi::node_element) {
                const Element element = classifyInDocument(node.name());
                pugi::xml_node child = node.first_child();
                if (child && element == Element::game && !hasFirstOpen) {
                    // A game as lists write it, a run of elements without children, is read in
                    // one loop; the walk goes on from the first child that has children of its
                    // own.
                    start(parser, node, element, texts);
                    child = readLeaves(parser, child, texts);
                    if (child) {
                        open.push_back(element);
                        node = child;
                        continue;
                    }
                    parser.end(Element::game, QString());
                } else if (child) {
                    start(parser, node, element, texts);
                    open.push_back(element);
                    node = child;
                    continue;
                } else if (hasFirstOpen && node == firstOpen) {
                    start(parser, node, element, texts);
                    return;
                } else {
                    readLeaf(parser, node, element, texts);
                }
            }
            // Climb until a next sibling exists, ending each element on the way.
            pugi::xml_node next = node.next_sibling();
            while (!next) {
                node = node.parent();
                if (!node || open.empty() || (hasFirstOpen && node == firstOpen))
                    return;
                const Element element = open.back();
                open.pop_back();
                endWithChildren(node, element);
                next = node.next_sibling();
            }
            node = next;
        }
    }

    // The well-formed document bytes read slice by slice; false when a slice is not well-formed on
    // its own, with the games of the slices before it appended. writable: bytes itself, when the
    // slices may be parsed where they lie (bytes is then followed by kDocumentPadding zero bytes);
    // otherwise each slice is copied into a buffer first.
    static bool readSlices(HyperSpinDBParser &parser, char *writable, const char *bytes,
                           const SliceLayout &layout)
    {
        // The root's start tag must be well-formed and the root no element the reader collects (its
        // end would then depend on text across slices).
        {
            const std::string tag =
                std::string(layout.rootStartTag) + "</" + std::string(layout.rootName) + ">";
            pugi::xml_document root;
            if (!root.load_buffer(tag.data(), tag.size(), kParseFlags, pugi::encoding_utf8) ||
                classifyUtf8(root.document_element().name()) != Element::other)
                return false;
        }
        parser.start(Element::other, std::nullopt);
        // A long list is read as a few runs of whole slices side by side, each by a reader of its
        // own, and the games joined in order. Runs that overlap in time copy their slices rather
        // than parse them where they lie: a text near a slice's end is read sixteen bytes at a
        // time, into the slice another run is rewriting.
        const size_t runs = std::min({layout.slices.size() / kSlicesPerRun, kMaxRuns,
                                      size_t(std::max(QThread::idealThreadCount(), 1))});
        if (runs <= 1) {
            if (!readRun(parser, writable, bytes, layout.slices, layout.largestSlice))
                return false;
            parser.end(Element::other, QString());
            return true;
        }
        const std::span<const std::pair<size_t, size_t>> all(layout.slices);
        const auto run = [&](size_t index) {
            const size_t from = all.size() * index / runs;
            return all.subspan(from, all.size() * (index + 1) / runs - from);
        };
        std::vector<std::unique_ptr<HyperSpinDBParser>> others;
        std::vector<char> succeeded(runs, 0);
        std::vector<std::thread> threads;
        std::vector<std::function<void()>> leftOver; // runs no thread could be started for
        for (size_t index = 1; index < runs; ++index) {
            others.push_back(std::make_unique<HyperSpinDBParser>());
            std::function<void()> read = [&, index, reader = others.back().get()] {
                const auto slices = run(index);
                const auto [first, last] = std::pair(slices.front().first, slices.back().second);
                reader->m_games.reserve(countGameEnds(bytes + first, last - first));
                succeeded[index] = readRun(*reader, nullptr, bytes, slices, layout.largestSlice);
            };
            try {
                threads.emplace_back(read);
            } catch (const std::system_error &) {
                leftOver.push_back(std::move(read));
            }
        }
        succeeded[0] = readRun(parser, nullptr, bytes, run(0), layout.largestSlice);
        for (const auto &read : leftOver)
            read();
        for (std::thread &thread : threads)
            thread.join();
        if (std::find(succeeded.begin(), succeeded.end(), 0) != succeeded.end())
            return false;
        for (const auto &reader : others) {
            for (Game &game : reader->m_games)
                parser.m_games.append(std::move(game));
        }
        parser.end(Element::other, QString());
        return true;
    }

private:
    // Slices a list is cut into at least per run read side by side, and the most runs: a run
    // costs a thread, and a few already bring the read close to the bare parse.
    static constexpr size_t kSlicesPerRun = 6;
    static constexpr size_t kMaxRuns = 4;

    // Reads whole slices in order into parser; false at a slice that is not well-formed alone.
    static bool readRun(HyperSpinDBParser &parser, char *writable, const char *bytes,
                        std::span<const std::pair<size_t, size_t>> slices, size_t largestSlice)
    {
        FieldTexts texts;
        pugi::xml_document xml;
        std::unique_ptr<char[]> buffer;
        if (!writable)
            buffer = std::make_unique_for_overwrite<char[]>(largestSlice + kDocumentPadding);
        for (const auto &[begin, end] : slices) {
            char *slice = writable + begin;
            if (!writable) {
                slice = buffer.get();
                std::memcpy(slice, bytes + begin, end - begin);
                std::memset(slice + (end - begin), 0, kDocumentPadding);
            }
            if (!xml.load_buffer_inplace(slice, end - begin, kParseFlags | pugi::parse_fragment,
                                         pugi::encoding_utf8))
                return false;
            walk(parser, xml, pugi::xml_node(), texts);
        }
        return true;
    }

    // An element without children starts and ends at once; for a field that only stores its text.
    static void readLeaf(HyperSpinDBParser &parser, const pugi::xml_node &node, Element element,
                         FieldTexts &texts)
    {
        if (element == Element::game) {
            start(parser, node, element, texts);
            parser.end(Element::game, QString());
        } else {
            parser.m_currentElement = element;
            const char *value = node.value();
            setField(parser, element, std::string_view(value, lengthInDocument(value)), true,
                     texts);
        }
    }

    // Reads node and its following siblings while they have no children; returns the first that
    // has children, or none. A text node has an empty name, so it reads as an element that changes
    // nothing, as the walk skips it.
    static pugi::xml_node readLeaves(HyperSpinDBParser &parser, pugi::xml_node node,
                                     FieldTexts &texts)
    {
        for (; node; node = node.next_sibling()) {
            if (node.first_child())
                return node;
            readLeaf(parser, node, classifyInDocument(node.name()), texts);
        }
        return node;
    }

    // The start of an element; for a game, its name attribute is read and decoded.
    static void start(HyperSpinDBParser &parser, const pugi::xml_node &node, Element element,
                      FieldTexts &texts)
    {
        if (element != Element::game) {
            parser.m_currentElement = element;
            parser.m_buffer.clear();
            return;
        }
        const pugi::xml_attribute attribute = node.attribute("name");
        if (!attribute) {
            parser.startGame(std::nullopt, false);
            return;
        }
        const char *bytes = attribute.value();
        const size_t length = lengthInDocument(bytes);
        // A name without an ampersand needs no decoding, and is checked on its bytes: a valid
        // UTF-8 text holds '.', '-', '/' and NUL exactly where its characters do.
        if (!std::memchr(bytes, '&', length)) {
            const std::string_view name(bytes, length);
            const bool safe = !name.empty() && name != "." && name != ".." && name.front() != '-' &&
                              name.find('/') == std::string_view::npos;
            parser.startGame(texts.plain(name), safe);
            return;
        }
        QString name =
            HyperSpinDBParser::decodeEntities(QString::fromUtf8(bytes, qsizetype(length)));
        const bool safe = isSafeGameName(name);
        parser.startGame(std::move(name), safe);
    }

    // The end of a field element with the given raw text (the end of any other element but a game
    // changes nothing).
    static void setField(HyperSpinDBParser &parser, Element element, std::string_view text,
                         bool inDocument, FieldTexts &texts)
    {
        QString *field = nullptr;
        switch (element) {
        case Element::description:
            field = &parser.m_currentDescription;
            break;
        case Element::manufacturer:
            field = &parser.m_currentManufacturer;
            break;
        case Element::year:
            field = &parser.m_currentYear;
            break;
        case Element::genre:
            field = &parser.m_currentGenre;
            break;
        case Element::rating:
            field = &parser.m_currentRating;
            break;
        case Element::cloneof:
            field = &parser.m_currentCloneOf;
            break;
        case Element::enabled:
            parser.m_currentEnabled = enabledFromBytes(text);
            return;
        case Element::game:
        case Element::other:
            return;
        }
        *field = texts.make(text, sharedSlot(element), inDocument);
    }
};

HyperSpinDBParser::HyperSpinDBParser() : m_uuids(std::make_unique<UuidSource>()) {}

HyperSpinDBParser::~HyperSpinDBParser() = default;

bool HyperSpinDBParser::parse(const QByteArray &bytes)
{
    const QByteArray original = toUtf8Document(bytes);
    // The caller's bytes stay as they are: the parse overwrites copies of its own.
    QByteArray document = original;
    return parseDocument(document, false, [&] { return original; });
}

bool HyperSpinDBParser::parseDocument(QByteArray &document, bool writable,
                                      const std::function<QByteArray()> &original)
{
    auto size = size_t(document.size() - (writable ? kDocumentPadding : 0));
    if (const auto layout = sliceLayout(document.constData(), size)) {
        const qsizetype gamesBefore = m_games.size();
        m_games.reserve(gamesBefore + layout->gameEnds);
        if (HyperSpinDBWalker::readSlices(*this, writable ? document.data() : nullptr,
                                          document.constData(), *layout))
            return true;
        // A slice that is not well-formed on its own means the cut was not between whole
        // elements, or the list is malformed: read the whole list as it was instead.
        m_games.resize(gamesBefore);
        start(Element::game, std::nullopt);
        m_currentName.reset();
        m_currentElement = Element::other;
        document = withPadding(original());
        size = size_t(document.size() - kDocumentPadding);
    } else if (!writable) {
        document = withPadding(document);
    }
    m_games.reserve(m_games.size() + countGameTags(document.constData(), size));
    pugi::xml_document xml;
    const pugi::xml_parse_result result =
        xml.load_buffer_inplace(document.data(), size, kParseFlags, pugi::encoding_utf8);
    pugi::xml_node firstOpen;
    const bool wellFormed = bool(result);
    if (!wellFormed) {
        std::vector<pugi::xml_node> path;
        for (pugi::xml_node node = xml;;) {
            pugi::xml_node last;
            for (pugi::xml_node child = node.last_child(); child;
                 child = child.previous_sibling()) {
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
        const QByteArray bytes = original();
        const size_t closed = size_t(bytes.size()) == size
                                  ? closedAtFault(path, bytes.constData(), size_t(bytes.size()),
                                                  size_t(std::max<ptrdiff_t>(result.offset, 0)))
                                  : 0;
        if (closed < path.size())
            firstOpen = path[path.size() - 1 - closed];
    }
    FieldTexts texts;
    HyperSpinDBWalker::walk(*this, xml, firstOpen, texts);
    return wellFormed;
}

QList<Game> HyperSpinDBParser::readGames(const QByteArray &bytes)
{
    HyperSpinDBParser parser;
    parser.parse(bytes);
    return parser.takeGames();
}

QList<Game> HyperSpinDBParser::readFile(const QString &path, QString *error)
{
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return QList<Game>();
    };
    if (error)
        error->clear();
    const QByteArray localPath = QFile::encodeName(path);
    // A FIFO or device is never opened (opening one can block or act on it); the check is made
    // again on the open file, which cannot be swapped underneath.
    struct stat status
    {
    };
    if (::stat(localPath.constData(), &status) != 0) {
        if (errno == ENOENT)
            return {};
        return fail(QStringLiteral("Game list \"%1\" could not be read: %2.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const auto refuseSpecial = [&] {
        return fail(
            QStringLiteral("Game list \"%1\" is not a regular file; it was not read.").arg(path));
    };
    const auto refuseLarge = [&] {
        return fail(QStringLiteral("Game list \"%1\" is larger than %2 MB; it was not read.")
                        .arg(path)
                        .arg(kMaxFileBytes / (1024 * 1024)));
    };
    if (!S_ISREG(status.st_mode))
        return refuseSpecial();
    if (status.st_size > kMaxFileBytes)
        return refuseLarge();
    const int fd = ::open(localPath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("Game list \"%1\" could not be read: %2.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return refuseSpecial();
    if (status.st_size > kMaxFileBytes)
        return refuseLarge();
    // Reads from an offset, to the end or one byte past the cap (a file that grows meanwhile is
    // refused, never read whole).
    const auto readAt = [fd](QByteArray &buffer, qint64 expected, qint64 limit) -> bool {
        buffer.reserve(qsizetype(std::min(expected + 1, limit)) + kDocumentPadding);
        buffer.resize(qsizetype(std::min(expected + 1, limit)));
        qint64 done = 0;
        for (;;) {
            if (done == buffer.size()) {
                if (done >= limit)
                    return true;
                buffer.resize(qsizetype(std::min(done * 2 + 65536, limit)));
            }
            const ssize_t count =
                ::pread(fd, buffer.data() + done, size_t(buffer.size() - done), off_t(done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return false;
            if (count == 0) {
                buffer.resize(qsizetype(done));
                return true;
            }
            done += count;
        }
    };
    QByteArray bytes;
    if (!readAt(bytes, status.st_size, kMaxFileBytes + 1))
        return fail(QStringLiteral("Game list \"%1\" could not be read: %2.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (bytes.size() > kMaxFileBytes)
        return refuseLarge();
    QByteArray document = toUtf8Document(bytes);
    bytes = QByteArray(); // the document holds the only reference: parsed where it lies
    document.append(kDocumentPadding, '\0'); // in the room readAt() left when it was read
    HyperSpinDBParser parser;
    parser.parseDocument(document, true, [&] {
        // Only a malformed list needs the bytes as they were: read the file again.
        QByteArray again;
        return readAt(again, status.st_size, kMaxFileBytes + 1) ? toUtf8Document(again)
                                                                : QByteArray();
    });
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
    std::optional<QString> name =
        nameAttribute ? std::optional<QString>(decodeEntities(*nameAttribute)) : std::nullopt;
    const bool safe = name && isSafeGameName(*name);
    startGame(std::move(name), safe);
}

void HyperSpinDBParser::startGame(std::optional<QString> &&name, bool nameIsSafe)
{
    m_currentElement = Element::game;
    m_buffer.clear();
    m_currentName = std::move(name);
    m_currentNameSafe = nameIsSafe;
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
        if (m_currentName && m_currentNameSafe)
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
    game.enabled = m_currentEnabled;
    if (!m_currentCloneOf.isEmpty())
        game.cloneOf = std::move(m_currentCloneOf);
}

bool HyperSpinDBParser::readsAsEnabled(QStringView text)
{
    // Only "no" in any letter case and "0" switch a game off; a two-letter text lowers to "no"
    // exactly when it matches "no" ignoring case.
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
