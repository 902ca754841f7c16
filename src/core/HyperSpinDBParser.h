#pragma once

#include "core/Game.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

class TestGameList; // drives the streaming events directly

namespace zephyrola {

// Reads a HyperSpin game list (one `game` element per game, with `description`, `manufacturer`,
// `year`, `genre`, `rating`, `enabled` and `cloneof` children) into Game values. Element names are
// matched in any letter case, the `name` attribute exactly; CDATA text is not collected. A document
// that is not valid UTF-8 is read as Windows-1252. When the XML is malformed, the games whose
// elements ended before the fault are kept. Make one parser per file.
class HyperSpinDBParser
{
public:
    HyperSpinDBParser();
    ~HyperSpinDBParser();
    HyperSpinDBParser(const HyperSpinDBParser &) = delete;
    HyperSpinDBParser &operator=(const HyperSpinDBParser &) = delete;

    // The largest list file read: far above any real list (the largest MAME lists are a few MB),
    // low enough that a hostile file cannot tie up the reader or its memory.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    // Reads a whole document. True when it was well-formed; either way games() holds every game
    // completed before the end or the fault.
    bool parse(const QByteArray &bytes);

    // Every game read so far (disabled ones too), in document order.
    const QList<Game> &games() const { return m_games; }
    QList<Game> takeGames() { return std::move(m_games); }

    // The games of a whole document, in document order; the document's well-formedness is not
    // reported.
    static QList<Game> readGames(const QByteArray &bytes);

    // The games of the list file at path. A path that is not a regular file (a FIFO, device or
    // folder) is refused without blocking on it, and a file larger than kMaxFileBytes without
    // reading it; either way, and when the file cannot be read, the result is empty and *error
    // (when given) says why. A missing file gives an empty result and no error.
    static QList<Game> readFile(const QString &path, QString *error = nullptr);

    // Resolves "&amp;", "&apos;", "&quot;", "&lt;", "&gt;" in that order, then once more over the
    // result (so a doubly encoded reference is resolved completely); a name without its ampersand,
    // as in "Volt;age", is plain text. A text without ";" is returned unchanged.
    static QString decodeEntities(const QString &text);

    // False only for "no" in any letter case and for "0".
    static bool readsAsEnabled(QStringView text);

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
    static Element classify(QStringView elementName);

private:
    friend class HyperSpinDBWalker;
    friend class ::TestGameList;

    // The streaming events of a document read, in document order; the walk over the parsed tree
    // delivers the same events through start() and end(). nameAttribute is the `game` element's
    // "name" attribute, none when absent.
    void startElement(QStringView elementName, const std::optional<QString> &nameAttribute = {});
    void characters(QStringView text);
    void endElement(QStringView elementName);

    class UuidSource;
    // Parses document (UTF-8). writable: the document is the reader's own, followed by 16 zero
    // bytes that are not part of it, and is parsed where it lies, overwriting it; otherwise it is
    // left as it is (a well-formed list is copied slice by slice, any other whole). After a fault
    // the reader needs the bytes as they were to see which elements ended before it; original
    // gives them again (without the padding).
    bool parseDocument(QByteArray &document, bool writable,
                       const std::function<QByteArray()> &original);
    void start(Element element, std::optional<QString> &&nameAttribute);
    // text: the element's collected text, trimmed and with entities decoded.
    void end(Element element, QString &&text);
    // The start of a game whose name is already decoded; nameIsSafe: whether isSafeGameName()
    // holds for it.
    void startGame(std::optional<QString> &&name, bool nameIsSafe);
    void appendGame(const QUuid &id);

    std::unique_ptr<UuidSource> m_uuids;

    QList<Game> m_games;
    std::optional<QString> m_currentName;
    bool m_currentNameSafe = false; // isSafeGameName(*m_currentName), decided when the game starts
    QString m_currentDescription;
    QString m_currentManufacturer;
    QString m_currentYear;
    QString m_currentGenre;
    QString m_currentRating;
    bool m_currentEnabled = true; // what the game's `enabled` text reads as
    QString m_currentCloneOf;
    Element m_currentElement = Element::other;
    QString m_buffer;
};

} // namespace zephyrola
