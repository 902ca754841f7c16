#pragma once

#include "core/Game.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringView>

namespace pugi {
class xml_node;
}

namespace zephyrola {

// Reads a HyperSpin game list (one `game` element per game, with `description`, `manufacturer`,
// `year`, `genre`, `rating`, `enabled` and `cloneof` children) into Game values. Element names are
// matched in any letter case, the `name` attribute exactly; CDATA text is not collected. A document
// that is not valid UTF-8 is read as Windows-1252. When the XML is malformed, the games whose
// elements ended before the fault are kept. Make one parser per file.
//
// The document is parsed whole with pugixml and the tree is then walked in document order: each
// element starts when the walk reaches it and ends when the walk leaves it.
class HyperSpinDBParser
{
public:
    HyperSpinDBParser();

    // The largest list file read: far above any real list (the largest MAME lists are a few MB),
    // low enough that a hostile file cannot tie up the reader or its memory.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    // The parse tree may take at most this many times the document's size, plus kTreeSlackBytes.
    // A real list's tree takes two to three times its size; a document of nested or empty elements
    // takes up to twenty, and is read only as far as the allowance goes.
    static constexpr qint64 kTreeBytesPerByte = 4;
    static constexpr qint64 kTreeSlackBytes = 16 * 1024 * 1024;

    // Makers, years, genres and ratings repeat from game to game: each such text is made once and
    // shared by every game that has it, up to this many different texts in one read.
    static constexpr qsizetype kMostSharedTexts = 4096;

    // How a list is parsed (pugixml's parse options): CDATA sections, comments and processing
    // instructions are left out of the tree, and an element's leading text is kept as its value
    // rather than as a child node.
    static const unsigned kParseFlags;

    // Reads a whole document. True when it was well-formed and read whole; either way games()
    // holds every game completed before the end or the fault.
    bool parse(const QByteArray &bytes);

    // Whether the last parse stopped because the document's tree outgrew its allowance.
    bool stoppedAtMemoryLimit() const { return m_stoppedAtMemoryLimit; }

    // Every game read so far (disabled ones too), in document order.
    const QList<Game> &games() const { return m_games; }
    QList<Game> takeGames() { return std::move(m_games); }

    // The games of a whole document, in document order; the document's well-formedness is not
    // reported.
    static QList<Game> readGames(const QByteArray &bytes);

    // The games of the list file at path. A path that is not a regular file (a FIFO, device or
    // folder) is refused without blocking on it, and a file larger than kMaxFileBytes without
    // reading it; either way, and when the file cannot be read, the result is empty and *error
    // (when given) says why. A missing file gives an empty result and no error. A list whose tree
    // outgrows its allowance gives the games before that point, and *error says so. *complete
    // (when given) tells whether the file was read to its end: well-formed, or only white space.
    static QList<Game> readFile(const QString &path, QString *error = nullptr,
                                bool *complete = nullptr);

    // Resolves "&amp;", "&apos;", "&quot;", "&lt;", "&gt;" in that order, then once more over the
    // result (so a doubly encoded reference is resolved completely); a name without its ampersand,
    // as in "Volt;age", is plain text. A text without ";" is returned unchanged.
    static QString decodeEntities(const QString &text);

    // False only for "no" in any letter case and for "0".
    static bool readsAsEnabled(QStringView text);

private:
    // Reads the games of the tree below top, up to stop, if given.
    void readTree(const pugi::xml_node &top, const pugi::xml_node &stop);
    // Adds game to the games read, with an id of its own.
    void appendGame(Game &&game);

    QRandomGenerator m_ids; // version-4 ids; seeded once from the system's randomness
    bool m_stoppedAtMemoryLimit = false;
    QList<Game> m_games;
};

} // namespace zephyrola
