#pragma once

#include "Game.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <atomic>
#include <memory>
#include <optional>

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

    // Reads a whole document. True when it was well-formed; either way games() holds every game
    // completed before the end or the fault.
    bool parse(const QByteArray &bytes);

    // Every game read so far (disabled ones too), in document order.
    const QList<Game> &games() const { return m_games; }
    QList<Game> takeGames() { return std::move(m_games); }

    // The games of a whole document, in document order; the document's well-formedness is not
    // reported.
    static QList<Game> readGames(const QByteArray &bytes);

    // The streaming events the document walk delivers; exposed so that any reader can drive them.
    // nameAttribute is the `game` element's "name" attribute, none when absent.
    void startElement(QStringView elementName, const std::optional<QString> &nameAttribute = {});
    void characters(QStringView text);
    void endElement(QStringView elementName);

    // Resolves "&amp;", "&apos;", "&quot;", "&lt;", "&gt;" and then the same five names without
    // the ampersand, each pass in that order; a text without ";" is returned unchanged.
    static QString decodeEntities(const QString &text);

    // Whether documents are walked by reading the parsed tree's nodes directly (the quick way) rather
    // than through the XML library's accessors; tests switch it off to check that both agree.
    static bool readsTreeDirectly();
    static void setDirectTreeAccess(bool allowed);

    enum class Element { other, game, description, manufacturer, year, genre, rating, enabled, cloneof };
    static Element classify(QStringView elementName);

private:
    friend class HyperSpinDBWalker;
    class UuidSource;
    void start(Element element, std::optional<QString> &&nameAttribute);
    // text: the element's collected text, trimmed and with entities decoded.
    void end(Element element, QString &&text);
    void appendGame(const QUuid &id);

    static std::atomic<bool> s_directTreeAccess;

    std::unique_ptr<UuidSource> m_uuids;

    QList<Game> m_games;
    std::optional<QString> m_currentName;
    QString m_currentDescription;
    QString m_currentManufacturer;
    QString m_currentYear;
    QString m_currentGenre;
    QString m_currentRating;
    QString m_currentEnabled = QStringLiteral("yes");
    QString m_currentCloneOf;
    Element m_currentElement = Element::other;
    QString m_buffer;
};

} // namespace zephyrola
