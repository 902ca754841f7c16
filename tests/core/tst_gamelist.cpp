/*
 * Tests how HyperSpin-style XML game lists become Game records: parse() reports whether the
 * document was well-formed while games() keeps whatever was read either way, readGames() returns
 * just the games, and readFile() reads a path and reports file-level problems through an optional
 * error string. Rows compare results through describe(), which flattens every field of a game into
 * one string. The cases pin down a lenient reader: element names match in any letter case, field
 * text is collected from pieces, trimmed and decoded again for doubly encoded entities, unsafe
 * names are dropped, and a damaged or cut-off document keeps the games completed before the fault.
 * Limits on memory and file size stop huge inputs, and HyperSpinLibrary passes a refused list on
 * as a warning.
 */
#include "TestMain.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinDBParser.h"
#include "core/HyperSpinLibrary.h"

#include <QFile>
#include <QStringEncoder>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zephyrola;

namespace {

// One game as "name|title|manufacturer|year|genre|rating|enabled|cloneOf", "~" for no clone parent.
QString describe(const Game &game)
{
    // cloneOf is optional: a parent set to an empty string prints as an empty field and no parent
    // as ~, so rows can tell the two apart.
    return QStringList{game.name,
                       game.title,
                       game.manufacturer,
                       game.year,
                       game.genre,
                       game.rating,
                       game.enabled ? "on" : "off",
                       game.cloneOf ? *game.cloneOf : QStringLiteral("~")}
        .join(u'|');
}

QStringList describe(const QList<Game> &games)
{
    QStringList out;
    for (const Game &game : games)
        out << describe(game);
    return out;
}

// Wraps a body in a declaration and a menu root; an empty body still gives a well-formed document
// with no games.
QByteArray menu(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<menu>\n" + body + "\n</menu>\n";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure as well as a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestGameList : public QObject
{
    Q_OBJECT
private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("games");
        QTest::addColumn<bool>("wellFormed");

        // index, image and crc are read past; the rating text is kept whole, spaces and brackets
        // included.
        QTest::newRow("full game") << menu(R"(<game name="pacman" index="" image="">
  <description>Pac-Man (Midway)</description>
  <cloneof>puckman</cloneof>
  <crc></crc>
  <manufacturer>Namco</manufacturer>
  <year>1980</year>
  <genre>Maze</genre>
  <rating>HSRS - GA (General Audience)</rating>
  <enabled>Yes</enabled>
</game>)")
                                   << QStringList{"pacman|Pac-Man (Midway)|Namco|1980|Maze|HSRS - "
                                                  "GA (General Audience)|on|puckman"}
                                   << true;
        // With no children the title falls back to the name, the other texts stay empty and the
        // game counts as enabled.
        QTest::newRow("name only, no children")
            << menu(R"(<game name="dkong"/>)") << QStringList{"dkong|dkong|||||on|~"} << true;
        QTest::newRow("empty description falls back to name")
            << menu(R"(<game name="a"><description>   </description></game>)")
            << QStringList{"a|a|||||on|~"} << true;
        // Both the game element and its fields match their names in any letter case.
        QTest::newRow("element names in any case")
            << menu(
                   R"(<GAME name="a"><Description>Alpha</Description><YEAR>1999</YEAR><CloneOf>b</CloneOf></GAME>)")
            << QStringList{"a|Alpha||1999|||on|b"} << true;
        // A name must match as a whole: descriptions, Yearly, gam and gamex are other elements,
        // while GaMe is a game.
        QTest::newRow("names that only begin like a field are other elements")
            << menu(
                   R"(<game name="a"><descriptions>X</descriptions><Yearly>1999</Yearly><gam/><gamex name="x"/><manufacturerManufacturer>M</manufacturerManufacturer><genr>G</genr><CLONEOFS>p</CLONEOFS></game><GaMe name="b"><gEnRe>Maze</gEnRe></GaMe>)")
            << QStringList{"a|a|||||on|~", "b|b|||Maze||on|~"} << true;
        // Unlike element names, the attribute is matched in its exact case, so a game with only
        // Name has no name and is skipped.
        QTest::newRow("name attribute with capital is not read")
            << menu(R"(<game Name="a"><description>Alpha</description></game><game name="b"/>)")
            << QStringList{"b|b|||||on|~"} << true;
        // An empty name is refused and only that game is skipped.
        QTest::newRow("empty name skipped")
            << menu(R"(<game name=""/><game name="b"/>)") << QStringList{"b|b|||||on|~"} << true;
        // Trimming removes tabs, carriage returns and line feeds at both ends as well as spaces.
        QTest::newRow("text trimmed, line breaks too")
            << menu("<game name=\"a\"><description>\n\t  Alpha Beta \r\n </description></game>")
            << QStringList{"a|Alpha Beta|||||on|~"} << true;
        // The name keeps its spaces, and the title falls back to that untrimmed name.
        QTest::newRow("name not trimmed")
            << menu(R"(<game name=" a "/>)") << QStringList{" a | a |||||on|~"} << true;
        // CDATA sections are left out entirely while the text around them is joined: Al and pha
        // give Alpha.
        QTest::newRow("cdata not collected")
            << menu(
                   R"(<game name="a"><description>Al<![CDATA[XYZ]]>pha</description><genre><![CDATA[Maze]]></genre></game>)")
            << QStringList{"a|Alpha|||||on|~"} << true;
        QTest::newRow("comment between text pieces")
            << menu(R"(<game name="a"><description>Al<!-- note -->pha</description></game>)")
            << QStringList{"a|Alpha|||||on|~"} << true;
        // A child element inside a field restarts its text: Before is dropped and only what
        // follows the child remains.
        QTest::newRow("text after a nested element only")
            << menu(R"(<game name="a"><description>Before<b>bold</b>After</description></game>)")
            << QStringList{"a|After|||||on|~"} << true;
        // Field elements count at any depth inside a game, here inside an unknown extra element.
        QTest::newRow("nested field element still counts")
            << menu(R"(<game name="a"><extra><year>1985</year></extra></game>)")
            << QStringList{"a|a||1985|||on|~"} << true;
        // When a field repeats within a game, its last value wins.
        QTest::newRow("later description wins")
            << menu(
                   R"(<game name="a"><description>One</description><description>Two</description></game>)")
            << QStringList{"a|Two|||||on|~"} << true;
        // Each game starts with fresh fields: a's genre, parent and enabled flag do not carry over
        // to b.
        QTest::newRow("fields reset at next game")
            << menu(
                   R"(<game name="a"><genre>Maze</genre><cloneof>x</cloneof><enabled>no</enabled></game><game name="b"/>)")
            << QStringList{"a|a|||Maze||off|x", "b|b|||||on|~"} << true;
        // A field counts only inside a game; between games, or after the last, it changes nothing.
        QTest::newRow("field between games has no effect")
            << menu(R"(<game name="a"/><genre>Maze</genre><game name="b"/>)")
            << QStringList{"a|a|||||on|~", "b|b|||||on|~"} << true;
        QTest::newRow("field after last game has no effect")
            << menu(R"(<game name="a"><genre>Shooter</genre></game><genre>Maze</genre>)")
            << QStringList{"a|a|||Shooter||on|~"} << true;
        // The root's name is not checked and games are found at any depth.
        QTest::newRow("game anywhere in the document")
            << QByteArray(
                   R"(<root><header><game name="h"/></header><list><game name="a"/></list></root>)")
            << QStringList{"h|h|||||on|~", "a|a|||||on|~"} << true;
        // A game starting inside another takes over: only inner is listed, and the description
        // after it belongs to no game.
        QTest::newRow("inner game ends the outer one's name")
            << menu(R"(<game name="outer"><game name="inner"/><description>D</description></game>)")
            << QStringList{"inner|inner|||||on|~"} << true;
        // The inner game also starts from fresh fields, so the outer genre and enabled flag are
        // not inherited.
        QTest::newRow("inner game does not take the outer one's fields")
            << menu(
                   R"(<game name="outer"><genre>Maze</genre><enabled>no</enabled><game name="inner"><year>1990</year></game></game>)")
            << QStringList{"inner|inner||1990|||on|~"} << true;
        // A parent of white space only is trimmed to nothing and counts as no parent.
        QTest::newRow("cloneof of spaces is none")
            << menu(R"(<game name="a"><cloneof>   </cloneof></game>)")
            << QStringList{"a|a|||||on|~"} << true;
        // Header elements and crc are ignored.
        QTest::newRow("header and other elements ignored")
            << menu(
                   R"(<header><listname>MAME</listname><lastlistupdate>2020</lastlistupdate></header><game name="a"><crc>1234</crc></game>)")
            << QStringList{"a|a|||||on|~"} << true;
        // Common slips in downloaded lists that a strict reader stops at; every game is kept.
        QTest::newRow("bare ampersand in text")
            << menu(
                   R"(<game name="a"><description>Tom & Jerry</description></game><game name="b"/>)")
            << QStringList{"a|Tom & Jerry|||||on|~", "b|b|||||on|~"} << true;
        // An entity the reader does not know stays as written, and the document is still reported
        // well-formed, as with the bare ampersand before it.
        QTest::newRow("unknown entity kept as text")
            << menu(R"(<game name="a"><description>Pok&eacute;mon</description></game>)")
            << QStringList{"a|Pok&eacute;mon|||||on|~"} << true;
        // No bytes at all is not a well-formed document, while an empty menu is.
        QTest::newRow("empty document") << QByteArray() << QStringList{} << false;
        QTest::newRow("no games") << menu("") << QStringList{} << true;
    }
    void read()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, games);
        QFETCH(bool, wellFormed);
        HyperSpinDBParser parser;
        // The well-formed flag and the games are checked together, since a failed parse still
        // keeps games.
        QCOMPARE(parser.parse(xml), wellFormed);
        QCOMPARE(describe(parser.games()), games);
    }

    void enabled_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("enabled");
        // Only a trimmed text equal to no in any letter case, or to 0 alone, disables a game;
        // false, 00, nope, n and an empty element leave it enabled.
        QTest::newRow("absent") << QByteArray() << true;
        QTest::newRow("yes") << QByteArray("<enabled>yes</enabled>") << true;
        QTest::newRow("no") << QByteArray("<enabled>no</enabled>") << false;
        QTest::newRow("No") << QByteArray("<enabled>No</enabled>") << false;
        QTest::newRow("NO with spaces") << QByteArray("<enabled>  NO \n</enabled>") << false;
        QTest::newRow("zero") << QByteArray("<enabled>0</enabled>") << false;
        QTest::newRow("zero with spaces") << QByteArray("<enabled> 0 </enabled>") << false;
        QTest::newRow("one") << QByteArray("<enabled>1</enabled>") << true;
        QTest::newRow("false") << QByteArray("<enabled>false</enabled>") << true;
        QTest::newRow("empty") << QByteArray("<enabled></enabled>") << true;
        QTest::newRow("self-closing") << QByteArray("<enabled/>") << true;
        QTest::newRow("double zero") << QByteArray("<enabled>00</enabled>") << true;
        QTest::newRow("nope") << QByteArray("<enabled>nope</enabled>") << true;
        QTest::newRow("element in capitals") << QByteArray("<ENABLED>no</ENABLED>") << false;
        // The text is decoded before the comparison, so a character reference spelling no counts,
        // and no-break spaces are trimmed like ordinary ones.
        QTest::newRow("entity-encoded no") << QByteArray("<enabled>&#110;o</enabled>") << false;
        QTest::newRow("no between no-break spaces")
            << QByteArray("<enabled>&#160;No&#160;</enabled>") << false;
        // This text decodes to no& and so is not no.
        QTest::newRow("no followed by an entity name")
            << QByteArray("<enabled>no&amp;</enabled>") << true;
        // Text split by a comment is joined, then trimmed to 0.
        QTest::newRow("zero split by a comment")
            << QByteArray("<enabled> <!-- x -->0</enabled>") << false;
        // CDATA is not collected, so the text is empty and the game stays enabled.
        QTest::newRow("cdata no is not collected")
            << QByteArray("<enabled><![CDATA[no]]></enabled>") << true;
        QTest::newRow("no in mixed case") << QByteArray("<enabled>nO</enabled>") << false;
        QTest::newRow("n alone") << QByteArray("<enabled>n</enabled>") << true;
        // Only the letters n and o match; n followed by a letter beyond ASCII does not.
        QTest::newRow("no with a letter beyond ascii")
            << QByteArray("<enabled>n\xC3\xB6</enabled>") << true;
        // The last enabled element of a game decides.
        QTest::newRow("later enabled wins")
            << QByteArray("<enabled>no</enabled><enabled>yes</enabled>") << true;
        QTest::newRow("later disabled wins")
            << QByteArray("<enabled>yes</enabled><enabled>0</enabled>") << false;
    }
    void enabled()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, enabled);
        // The element is the only child of one game, so the result is that game's enabled flag
        // alone.
        const QList<Game> games =
            HyperSpinDBParser::readGames(menu("<game name=\"a\">" + element + "</game>"));
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.first().enabled, enabled);
    }

    void entities_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("title");
        // Description text is decoded by the XML first and then by the reader, so one extra level
        // of encoding still resolves: &amp;amp; is &amp; after the XML and & after the reader.
        QTest::newRow("plain ampersand entity") << QByteArray("Tom &amp; Jerry") << "Tom & Jerry";
        QTest::newRow("doubly encoded ampersand")
            << QByteArray("Tom &amp;amp; Jerry") << "Tom & Jerry";
        QTest::newRow("doubly encoded less-than") << QByteArray("a &amp;lt; b") << "a < b";
        QTest::newRow("doubly encoded quote") << QByteArray("&amp;quot;Hi&amp;quot;") << "\"Hi\"";
        // Without an ampersand before them, entity names are plain text.
        QTest::newRow("names without ampersand are plain text")
            << QByteArray("Volt;age gt; lt;") << "Volt;age gt; lt;";
        // Three levels resolve too: the XML leaves &amp;lt; and the reader turns that into <.
        QTest::newRow("trebly encoded less-than") << QByteArray("a &amp;amp;lt; b") << "a < b";
        QTest::newRow("trebly encoded ampersand")
            << QByteArray("Tom &amp;amp;amp; Jerry") << "Tom & Jerry";
        // Without a semicolon a name is no entity: after the XML step &amp stays as text.
        QTest::newRow("no semicolon keeps text") << QByteArray("Q&amp;A &amp;amp") << "Q&A &amp";
        QTest::newRow("character reference")
            << QByteArray("Caf&#233;") << QString::fromUtf8("Café");
        QTest::newRow("apostrophe") << QByteArray("Pac-Man&amp;apos;s") << "Pac-Man's";
        QTest::newRow("case-sensitive names") << QByteArray("AMP; Lt;") << "AMP; Lt;";
        // The text is trimmed of spaces, no-break spaces among them, and its entities are resolved
        // after that.
        QTest::newRow("trim before decoding") << QByteArray("  x &amp;lt;  ") << "x <";
        QTest::newRow("letters beyond ASCII beside an entity")
            << QByteArray("Caf\xC3\xA9 &amp;amp; B\xC3\xA4r") << QString::fromUtf8("Café & Bär");
        QTest::newRow("no-break spaces around an entity")
            << QByteArray("\xC2\xA0Tom &amp;amp; Jerry\xC2\xA0") << "Tom & Jerry";
        QTest::newRow("entities at both ends") << QByteArray("&amp;lt;x&amp;gt;") << "<x>";
    }
    void entities()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, title);
        const QList<Game> games = HyperSpinDBParser::readGames(
            menu("<game name=\"a\"><description>" + description + "</description></game>"));
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.first().title, title);
    }

    void decodeEntities_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        // The five names amp, apos, quot, lt and gt are decoded when written with ampersand and
        // semicolon; an unknown name such as eacute is left as written.
        QTest::newRow("no semicolon") << "a &amp b &lt"
                                      << "a &amp b &lt";
        QTest::newRow("each pair") << "&amp;&apos;&quot;&lt;&gt;"
                                   << "&'\"<>";
        // One call resolves a single and a doubled level of ampersand encoding in front of a named
        // entity alike.
        QTest::newRow("chained in first pass") << "&amp;lt;"
                                               << "<";
        QTest::newRow("names without ampersand") << "amp;apos;quot;lt;gt;"
                                                 << "amp;apos;quot;lt;gt;";
        QTest::newRow("plain text with a semicolon") << "Volt;age"
                                                     << "Volt;age";
        QTest::newRow("doubly encoded ampersand") << "&amp;amp;"
                                                  << "&";
        QTest::newRow("second pass resolves what the first uncovered") << "&amp;amp;lt;"
                                                                       << "<";
        QTest::newRow("unknown entity kept") << "&eacute;"
                                             << "&eacute;";
        // Matches are taken left to right without overlap: the first & starts no entity, &amp;
        // becomes &, and the trailing ; stays, giving &&;.
        QTest::newRow("left to right, non-overlapping") << "&&amp;;"
                                                        << "&&;";
        QTest::newRow("empty") << ""
                               << "";
    }
    void decodeEntities()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(HyperSpinDBParser::decodeEntities(text), decoded);
    }

    void nameAttribute_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QByteArray("sf2") << "sf2";
        // The name is decoded by the XML and then by the reader like a description, but it is not
        // trimmed; the tab becomes a space through XML attribute value normalisation.
        QTest::newRow("entity decoded once") << QByteArray("a&amp;b") << "a&b";
        QTest::newRow("entity decoded twice") << QByteArray("a&amp;amp;b") << "a&b";
        QTest::newRow("name without ampersand kept") << QByteArray("x lt;y") << "x lt;y";
        QTest::newRow("spaces kept") << QByteArray("  Game  ") << "  Game  ";
        QTest::newRow("tab normalised to space") << QByteArray("a\tb") << "a b";
        // Dots, dashes and backslashes inside a name are accepted.
        QTest::newRow("dot inside is fine") << QByteArray("Mr. Do!") << "Mr. Do!";
        QTest::newRow("double dot inside is fine") << QByteArray("a..b") << "a..b";
        QTest::newRow("dash inside is fine") << QByteArray("Pac-Man") << "Pac-Man";
        QTest::newRow("backslash is an ordinary character") << QByteArray("a\\b") << "a\\b";
    }
    void nameAttribute()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(QString, name);
        const QList<Game> games =
            HyperSpinDBParser::readGames(menu("<game name=\"" + attribute + "\"/>"));
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.first().name, name);
    }

    // Names from downloaded lists become file names and emulator arguments.
    void refusedNames_data()
    {
        // Refused are an empty name, . and .., any slash and a leading dash, also when the slash
        // or the dots appear only after decoding, as in the encoded rows.
        QTest::addColumn<QByteArray>("attribute");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("dot dot") << QByteArray("..");
        QTest::newRow("parent path") << QByteArray("../../etc/passwd");
        QTest::newRow("slash") << QByteArray("roms/game");
        QTest::newRow("absolute path") << QByteArray("/etc/passwd");
        QTest::newRow("encoded slash") << QByteArray("a&#47;b");
        QTest::newRow("option") << QByteArray("-autoboot_script");
        QTest::newRow("double-dash option") << QByteArray("--help");
        QTest::newRow("entity that decodes to dot dot") << QByteArray("&#46;&#46;");
    }
    void refusedNames()
    {
        QFETCH(QByteArray, attribute);
        const QList<Game> games = HyperSpinDBParser::readGames(
            menu("<game name=\"" + attribute +
                 "\"><description>Bad</description></game><game name=\"ok\"/>"));
        // The refused game is dropped together with its fields and the reading goes on: the
        // following game is kept.
        QCOMPARE(describe(games), QStringList{"ok|ok|||||on|~"});
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        // Games a and b are complete in every row that uses head, so each such row keeps them.
        const QByteArray head =
            "<menu><game name=\"a\"/><game name=\"b\"><description>B</description></game>";
        // A game is kept only once its end tag is closed with > or it is self-closed; a cut
        // anywhere before that loses it.
        QTest::newRow("cut inside a game")
            << head + "<game name=\"c\"><description>C" << QStringList{"a", "b"};
        QTest::newRow("cut inside a start tag") << head + "<game name=\"c" << QStringList{"a", "b"};
        QTest::newRow("cut inside an end tag")
            << head + "<game name=\"c\"></gam" << QStringList{"a", "b"};
        QTest::newRow("cut after a game ended") << head << QStringList{"a", "b"};
        // An end tag may have white space before its ">": the game it ends is complete.
        QTest::newRow("cut right after an end tag with a space")
            << head + "<game name=\"c\"></game >" << QStringList{"a", "b", "c"};
        // White space of any kind before the end tag's > is accepted.
        QTest::newRow("cut right after an end tag with a line break")
            << head + "<game name=\"c\"><description>C</description></game\n\t>"
            << QStringList{"a", "b", "c"};
        // A space after the end tag's name is not enough; the > must be there.
        QTest::newRow("cut inside an end tag after its name and a space")
            << head + "<game name=\"c\"></game " << QStringList{"a", "b"};
        QTest::newRow("cut after a game ended, before root end")
            << head + "<game name=\"c\"></game>\n  " << QStringList{"a", "b", "c"};
        QTest::newRow("self-closed game at the very end")
            << head + "<game name=\"c\"/>" << QStringList{"a", "b", "c"};
        // A complete start tag with no end tag does not finish the game.
        QTest::newRow("start tag at the very end")
            << head + "<game name=\"c\">" << QStringList{"a", "b"};
        // After a fault nothing more is read: c is unfinished and d, though complete, comes after
        // it.
        QTest::newRow("mismatched end tag")
            << head + "<game name=\"c\"></year><game name=\"d\"/></menu>" << QStringList{"a", "b"};
        QTest::newRow("unterminated attribute")
            << head + "<game name=\"c><game name=\"d\"/></menu>" << QStringList{"a", "b"};
        QTest::newRow("garbage in a start tag")
            << head + "<game name=\"c\" =x></game><game name=\"d\"/></menu>"
            << QStringList{"a", "b"};
        // A game self-closed before the fault is kept.
        QTest::newRow("self-closed game just before the fault")
            << head + "<game name=\"c\"/><<" << QStringList{"a", "b", "c"};
        // The fault lies in a later element after b was self-closed, so both games are kept.
        QTest::newRow("fault in a nested field after game ends")
            << QByteArray("<menu><group><game name=\"a\"/></group><group><game name=\"b\"/><x></y>"
                          "</group></menu>")
            << QStringList{"a", "b"};
        // A > inside a comment ends nothing, and a comment left open at the cut loses nothing read
        // before it.
        QTest::newRow("comment then cut")
            << head + "<!-- a > b --><game name=\"c\"></game><!-- x" << QStringList{"a", "b", "c"};
        // End-tag text inside CDATA is not markup, so c is not closed.
        QTest::newRow("cdata with end-tag text then cut")
            << head +
                   "<game name=\"c\"><description><![CDATA[</description></game>]]></description>"
            << QStringList{"a", "b"};
        QTest::newRow("not xml at all") << QByteArray("this is not xml") << QStringList{};
        QTest::newRow("binary junk") << QByteArray("\x00\x01\x02<\xff\xfe", 6) << QStringList{};
    }
    void malformed()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        HyperSpinDBParser parser;
        // Every row here is malformed, so parse() fails while games() still holds what was read
        // before the fault.
        QVERIFY(!parser.parse(xml));
        QStringList read;
        for (const Game &game : parser.games())
            read << game.name;
        QCOMPARE(read, names);
    }

    void encoding_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("title");
        QTest::newRow("utf-8")
            << menu("<game name=\"a\"><description>Pok\xC3\xA9mon</description></game>")
            << QString::fromUtf8("Pokémon");
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF" +
                   menu("<game name=\"a\"><description>Pok\xC3\xA9mon</description></game>")
            << QString::fromUtf8("Pokémon");
        // A byte that is not valid UTF-8 does not stop the reading; the expected title shows it
        // read as a Latin-1 character.
        QTest::newRow("stray latin-1 byte")
            << menu("<game name=\"a\"><description>Pok\xE9mon</description></game>")
            << QString::fromUtf8("Pokémon");
        // Under a Latin-1 declaration the bytes are read as Windows-1252, as the row's name says.
        QTest::newRow("windows-1252 with latin-1 declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><menu><game name=\"a\">"
                          "<description>\x93Quoted\x94 \xA9 1982</description></game></menu>")
            << QString::fromUtf8("“Quoted” © 1982");
        // The same text is encoded three ways below, each expected to give the same title.
        const QString utf16Text = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><menu><game name=\"a\"><description>"
            "Pok\u00E9mon \u30DD\u30B1\u30E2\u30F3</description></game></menu>");
        QTest::newRow("utf-16 little-endian with byte-order mark")
            << QByteArray(QStringEncoder(QStringEncoder::Utf16LE,
                                         QStringEncoder::Flag::WriteBom)(utf16Text))
            << QString::fromUtf8("Pokémon ポケモン");
        QTest::newRow("utf-16 big-endian with byte-order mark")
            << QByteArray(QStringEncoder(QStringEncoder::Utf16BE,
                                         QStringEncoder::Flag::WriteBom)(utf16Text))
            << QString::fromUtf8("Pokémon ポケモン");
        // UTF-16 text is also read without a byte-order mark.
        QTest::newRow("utf-16 little-endian without byte-order mark")
            << QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(utf16Text))
            << QString::fromUtf8("Pokémon ポケモン");
        // A UTF-8 byte-order mark and a stray byte together still give the expected title.
        QTest::newRow("byte-order mark and a stray byte")
            << "\xEF\xBB\xBF" + menu("<game name=\"a\"><description>Caf\xE9</description></game>")
            << QString::fromUtf8("Café");
    }
    void encoding()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, title);
        const QList<Game> games = HyperSpinDBParser::readGames(xml);
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.first().title, title);
    }

    // Repeated field texts, whole or put together from pieces, each keep their own value.
    void piecedTextsKeepTheirValues_data()
    {
        QTest::addColumn<bool>("pieced");
        QTest::newRow("whole texts") << false;
        QTest::newRow("texts split by comments") << true;
    }
    void piecedTextsKeepTheirValues()
    {
        QFETCH(bool, pieced);
        QByteArray body;
        QStringList expected;
        for (int i = 0; i < 600; ++i) {
            // Makers run from M1000 to M1899; for i = 1 the maker is M1719, since 7919 mod 900 is
            // 719.
            const QByteArray maker = "M" + QByteArray::number(1000 + (i * 7919) % 900);
            // The pieced form splits after two characters, so M1719 is written as M1, a comment
            // and 719, and must be joined back for each text on its own.
            const QByteArray text = pieced ? maker.left(2) + "<!-- -->" + maker.mid(2) : maker;
            body += "<game name=\"g" + QByteArray::number(i) + "\"><manufacturer>" + text +
                    "</manufacturer><year>" + text + "</year></game>";
            // The manufacturer and the year of a game carry the same maker, so both lists must
            // equal expected.
            expected << QString::fromLatin1(maker);
        }
        QStringList makers;
        QStringList years;
        for (const Game &game : HyperSpinDBParser::readGames(menu(body))) {
            makers << game.manufacturer;
            years << game.year;
        }
        QCOMPARE(makers, expected);
        QCOMPARE(years, expected);
    }

    // Texts that recur from game to game are stored once for all the games that have them; past
    // the number of different texts kept for sharing, each is still read as written.
    void repeatedTextsShareStorage_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("distinct");
        QTest::newRow("makers") << QByteArray("manufacturer") << 3;
        QTest::newRow("years") << QByteArray("year") << 5;
        QTest::newRow("genres") << QByteArray("genre") << 2;
        QTest::newRow("ratings") << QByteArray("rating") << 4;
        // Manufacturer in capitals checks the letter case too, and distinct goes 900 past
        // kMostSharedTexts so that the later texts are read without sharing.
        QTest::newRow("more different makers than are shared")
            << QByteArray("Manufacturer") << int(HyperSpinDBParser::kMostSharedTexts) + 900;
    }
    void repeatedTextsShareStorage()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, distinct);
        // count is 2 * distinct + 7, so every text occurs at least twice: three makers give 13
        // games, T0 to T2 in turn.
        const int count = 2 * distinct + 7;
        QByteArray body;
        for (int i = 0; i < count; ++i)
            body += "<game name=\"g" + QByteArray::number(i) + "\"><" + field + ">T" +
                    QByteArray::number(i % distinct) + "</" + field + "></game>\n";
        const QList<Game> games = HyperSpinDBParser::readGames(menu(body));
        QCOMPARE(games.size(), count);
        const auto text = [&field](const Game &game) {
            // Lowering the field maps the Manufacturer row onto manufacturer, which the parser
            // matched in any case.
            const QByteArray name = field.toLower();
            return name == "manufacturer" ? game.manufacturer
                   : name == "year"       ? game.year
                   : name == "genre"      ? game.genre
                                          : game.rating;
        };
        // A text seen again shares the storage of its first game while there was room for it.
        for (int i = 0; i < count; ++i) {
            QCOMPARE(text(games.at(i)), QStringLiteral("T%1").arg(i % distinct));
            // Sharing is expected only for the first kMostSharedTexts different texts; later ones
            // are stored apart but still compared equal above.
            const bool kept = i % distinct < HyperSpinDBParser::kMostSharedTexts;
            // Equal data pointers show shared storage with the game that first had this text.
            const bool shares =
                text(games.at(i)).constData() == text(games.at(i % distinct)).constData();
            // Game i below distinct is that first game itself, so it is not checked.
            if (i >= distinct)
                QCOMPARE(shares, kept);
        }
    }

    // Every game after a stray byte survives, not just those before it.
    void strayByteKeepsEveryGame()
    {
        QByteArray body;
        for (int i = 0; i < 50; ++i)
            body += QByteArray("<game name=\"g") + QByteArray::number(i) + "\"><description>" +
                    (i == 3 ? QByteArray("Caf\xE9") : QByteArray("Game")) + "</description></game>";
        // Game 3 carries an invalid UTF-8 byte; the count shows all 50 games were read.
        QCOMPARE(HyperSpinDBParser::readGames(menu(body)).size(), 50);
    }

    // Long lists, with long elements, comments and CDATA between games and faults among them: the
    // games are those of a streaming read, from bytes and from a file alike.
    void largeLists_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("games");
        QTest::addColumn<bool>("wellFormed");
        // Thousands of games; every fifth is a clone, every seventh has an entity.
        const auto games = [](int from, int count, QStringList *described) {
            QByteArray body;
            for (int i = from; i < from + count; ++i) {
                const QByteArray n = QByteArray::number(i);
                const bool clone = i % 5 == 0;
                body += "\n  <game name=\"g" + n + "\" index=\"\" image=\"\"><description>Title " +
                        n + (i % 7 == 0 ? " &amp;amp; Co" : "") + "</description><cloneof>" +
                        (clone ? "p" + QByteArray::number(i / 50) : QByteArray()) +
                        "</cloneof><crc/><manufacturer>Maker " + QByteArray::number(i % 13) +
                        "</manufacturer><year>19" + QByteArray::number(70 + i % 30) +
                        "</year><enabled>" + (i % 11 == 0 ? "No" : "Yes") + "</enabled></game>";
                if (described)
                    *described << QStringLiteral("g%1|Title %1%2|Maker %3|19%4|||%5|%6")
                                      .arg(i)
                                      .arg(i % 7 == 0 ? " & Co" : "")
                                      .arg(i % 13)
                                      .arg(70 + i % 30)
                                      .arg(i % 11 == 0 ? "off" : "on")
                                      .arg(clone ? QStringLiteral("p%1").arg(i / 50)
                                                 : QStringLiteral("~"));
            }
            return body;
        };
        QStringList all;
        // all collects the describe() lines as the games are written, so each row's expected list
        // matches its body.
        const QByteArray body = games(0, 3000, &all);
        QTest::newRow("many games") << menu(body) << all << true;
        // Thousands more, read in order.
        QStringList longList;
        const QByteArray longBody = games(0, 9000, &longList);
        QTest::newRow("long list") << menu(longBody) << longList << true;
        QStringList nearEnd;
        // A head of 8000 games and a tail of 300 put the next element or fault late in a long
        // document.
        const QByteArray longHead = games(0, 8000, &nearEnd);
        QStringList last;
        const QByteArray longTail = games(8000, 300, &last);
        // A 60000-byte element between the last games is outside any game and changes nothing.
        QTest::newRow("long list, a long element between games in its last run")
            << menu(longHead + "<genre>" + QByteArray(60000, ' ') + "</genre>" + longTail)
            << nearEnd + last << true;
        // A fault keeps every game before it and loses the whole tail after it.
        QTest::newRow("long list, fault in its last run")
            << menu(longHead + "<game name=\"bad\"></year>" + longTail) << nearEnd << false;
        // Neither the root's letter case, a missing declaration nor a space before the > of its
        // end tag matters.
        QTest::newRow("root in capitals, no declaration") << "<MENU>" + body + "</MENU >\n"
                                                          << all << true;
        QStringList first;
        const QByteArray head = games(0, 600, &first);
        QStringList second;
        const QByteArray tail = games(600, 600, &second);
        // End-tag text inside a comment or CDATA between games is not markup, even with long
        // padding around it.
        QTest::newRow("end tag text inside a comment")
            << menu(head + "<!-- </game> -->" + QByteArray(60000, ' ') + "<!-- </game> -->" + tail)
            << first + second << true;
        QTest::newRow("end tag text inside cdata")
            << menu(head + "<x><![CDATA[" + QByteArray(60000, ' ') + "</game>]]></x>" + tail)
            << first + second << true;
        QTest::newRow("field element across the first cut")
            << menu(head + "<genre>" + QByteArray(60000, ' ') + "</genre>" + tail) << first + second
            << true;
        QTest::newRow("fault after many games")
            << menu(head + "<game name=\"bad\"></year>" + tail) << first << false;
        // No root end here, so the parse fails; the expected games are those whose </game> lies
        // inside the cut, as each game writes exactly one.
        QTest::newRow("cut off after many games")
            << QByteArray("<menu>") + head + tail.left(tail.size() / 2)
            << first +
                   [&] {
                       const QByteArray cut = tail.left(tail.size() / 2);
                       const int complete = int(cut.count("</game>"));
                       return second.mid(0, complete);
                   }()
            << false;
    }
    void largeLists()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, games);
        QFETCH(bool, wellFormed);
        HyperSpinDBParser parser;
        QCOMPARE(parser.parse(xml), wellFormed);
        QCOMPARE(describe(parser.games()), games);
        // The same document written to a file must give the same games through readFile as through
        // parse.
        QTemporaryDir dir;
        const QString path = dir.filePath("MAME.xml");
        QVERIFY(writeFile(path, xml));
        QCOMPARE(describe(HyperSpinDBParser::readFile(path)), games);
    }

    // Games of one length line up byte for byte, with the makers rotated from one block of games
    // to the next: every game keeps its own maker and genre however the texts repeat.
    void rememberedTextsOutliveTheirSlice()
    {
        constexpr int perSlice = 400;
        constexpr int makers = 90; // more than a field's table has rows
        QByteArray body;
        QStringList expected;
        for (int i = 0; i < 16 * perSlice; ++i) {
            // A rotation per slice, by a step of its own: the maker at a place in one slice is
            // another's in the next.
            const int slice = i / perSlice;
            // Position and slice pick the maker: i = 1 gives maker 1, while i = 401, in slice 1,
            // gives (1 + 7) % 90 = 8.
            const int maker = (i % perSlice + slice * slice * 7) % makers;
            // Five-digit names and four-digit makers keep every game's text the same length.
            const QByteArray n = QByteArray::number(i).rightJustified(5, '0');
            const QByteArray m = QByteArray::number(maker).rightJustified(4, '0');
            body += "<game name=\"g" + n + "\"><description>Title " + n +
                    "</description><manufacturer>Maker " + m + "</manufacturer><genre>Genre " + m +
                    "</genre></game>\n";
            expected << QStringLiteral("g%1|Title %1|Maker %2||Genre %2||on|~")
                            .arg(QString::fromLatin1(n), QString::fromLatin1(m));
        }
        QCOMPARE(describe(HyperSpinDBParser::readGames(menu(body))), expected);
    }

    // Deep nesting must neither overflow the stack nor lose the game inside it.
    void deepNesting_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("well-formed") << true;
        QTest::newRow("never closed") << false;
    }
    void deepNesting()
    {
        QFETCH(bool, closed);
        // 200000 open elements surround the game; without their end tags the parse fails, but the
        // game is still read.
        const int depth = 200000;
        QByteArray xml = QByteArray("<x>").repeated(depth) + "<game name=\"deep\"/>";
        if (closed)
            xml += QByteArray("</x>").repeated(depth);
        HyperSpinDBParser parser;
        QCOMPARE(parser.parse(xml), closed);
        QCOMPARE(parser.games().size(), 1);
        QCOMPARE(parser.games().first().name, QStringLiteral("deep"));
    }

    // Nested or empty elements build a tree many times the size of their bytes: a document is
    // read only as far as an allowance of a few times its size goes, keeping the games before.
    // A list of games with names only, the densest real list, is read whole.
    void memoryAllowance_data()
    {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<QByteArray>("close");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("stops");
        QTest::newRow("nested elements")
            << QByteArray("<x>") << QByteArray("</x>") << 1000000 << true;
        // Empty elements and attribute-heavy elements count against the allowance as nesting does.
        QTest::newRow("empty elements") << QByteArray("<x/>") << QByteArray() << 1000000 << true;
        QTest::newRow("attributes") << QByteArray("<x a='' b='' c='' d='' e='' f='' g=''/>")
                                    << QByteArray() << 200000 << true;
        QTest::newRow("games with names only")
            << QByteArray("<game name=\"g\"/>\n") << QByteArray() << 300000 << false;
    }
    void memoryAllowance()
    {
        QFETCH(QByteArray, open);
        QFETCH(QByteArray, close);
        QFETCH(int, count);
        QFETCH(bool, stops);
        // Games a and b come before the bulk and tail comes after its opening part, so a reader
        // stopped early keeps exactly a and b.
        const QByteArray xml = menu(R"(<game name="a"/><game name="b"/>)" + open.repeated(count) +
                                    R"(<game name="tail"/>)" + close.repeated(count));
        HyperSpinDBParser parser;
        // Stopping at the allowance counts as a failed parse and is reported through
        // stoppedAtMemoryLimit().
        QCOMPARE(parser.parse(xml), !stops);
        QCOMPARE(parser.stoppedAtMemoryLimit(), stops);
        const qsizetype read = parser.games().size();
        if (stops) {
            QCOMPARE(describe(parser.games()), (QStringList{"a|a|||||on|~", "b|b|||||on|~"}));
        } else {
            QVERIFY(open.startsWith("<game"));
            // Read whole, the list holds a, b, every repeated game and tail: count + 3.
            QCOMPARE(read, count + 3);
            QCOMPARE(parser.games().last().name, QStringLiteral("tail"));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("MAME.xml");
        QVERIFY(writeFile(path, xml));
        QString error;
        // readFile returns the same games; when it stops, its error names the file and says only
        // the games before were kept, and a full read leaves the error empty.
        QCOMPARE(HyperSpinDBParser::readFile(path, &error).size(), read);
        if (stops)
            QVERIFY2(error.contains(path) && error.contains("only the games before"),
                     qPrintable(error));
        else
            QCOMPARE(error, QString());
    }

    // A text in pieces is collected whole, then trimmed and decoded; an end tag names its element
    // in its own letter case; the name attribute is decoded (once by the XML, then by the reader);
    // a game without a name is skipped.
    void textInPieces()
    {
        // Traced: the name's &amp;amp; is &amp; after the XML and & after the reader; the
        // description pieces join to Street Fighter &amp; II with spaces and a line break around,
        // which trimming and decoding turn into Street Fighter & II; CLONEOF trims to sf2; the
        // last game has no name.
        const QByteArray xml = "<menu>\r\n\t<Game name=\"a&amp;amp;b\">\r\n"
                               "\t\t<description>  Street <!-- split -->Fighter &amp;amp; II\n"
                               "</description>\r\n"
                               "\t\t<CLONEOF> sf2 <!-- split --></CLONEOF>\r\n"
                               "\t</Game>\r\n\t<game></game>\r\n</menu>\r\n";
        HyperSpinDBParser parser;
        QVERIFY(parser.parse(xml));
        QCOMPARE(describe(parser.games()), QStringList{"a&b|Street Fighter & II|||||on|sf2"});
    }

    // Read from a file, a malformed list keeps the same games as read from bytes (the file is
    // parsed where it lies, so the fault is examined on the bytes read again).
    void malformedFromFile_data() { malformed_data(); }
    void malformedFromFile()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString path = dir.filePath("MAME.xml");
        QVERIFY(writeFile(path, xml));
        // Starting from a non-empty error shows that readFile clears it: a malformed document is
        // not reported as a file error.
        QString error = "unset";
        QStringList read;
        for (const Game &game : HyperSpinDBParser::readFile(path, &error))
            read << game.name;
        QCOMPARE(read, names);
        QCOMPARE(error, QString());
    }

    void readFile_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("games");
        QTest::newRow("list")
            << menu(R"(<game name="pacman"><description>Pac-Man</description></game>)")
            << QStringList{"pacman|Pac-Man|||||on|~"};
        QTest::newRow("entities in a list")
            << menu(R"(<game name="a"><description>Volt;age</description></game>)"
                    R"(<game name="b"><description>Tom &amp;amp; Jerry</description></game>)")
            << QStringList{"a|Volt;age|||||on|~", "b|Tom & Jerry|||||on|~"};
        QTest::newRow("windows-1252")
            << menu("<game name=\"a\"><description>Caf\xE9</description></game>")
            << QStringList{QString::fromUtf8("a|Café|||||on|~")};
        // An empty file gives no games and no error, while parse() reports empty bytes as not
        // well-formed.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void readFile()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, games);
        QTemporaryDir dir;
        const QString path = dir.filePath("MAME.xml");
        QVERIFY(writeFile(path, xml));
        QString error = "unset";
        const QList<Game> read = HyperSpinDBParser::readFile(path, &error);
        QCOMPARE(error, QString());
        QCOMPARE(describe(read), games);
    }

    void missingFileIsNoError()
    {
        QTemporaryDir dir;
        QString error = "unset";
        // A missing file gives an empty list, with the error cleared rather than set.
        QVERIFY(HyperSpinDBParser::readFile(dir.filePath("none.xml"), &error).isEmpty());
        QCOMPARE(error, QString());
    }

    // A list far larger than any real one is refused from its size, not read. The file is sparse,
    // so the row over the cap costs no disk space.
    void sizeCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("at the cap") << HyperSpinDBParser::kMaxFileBytes << true;
        QTest::newRow("one byte over the cap") << HyperSpinDBParser::kMaxFileBytes + 1 << false;
        QTest::newRow("a terabyte") << (qint64(1) << 40) << false;
    }
    void sizeCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath("MAME.xml");
        // Zero bytes fill the file after the list: the reader's result is the list's one game.
        QByteArray xml = "<menu><game name=\"a\"/></menu>";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(xml), xml.size());
        // Where the file system cannot grow a file to this size, the row is skipped instead of
        // failing.
        if (!file.resize(size))
            QSKIP("the file system cannot hold a sparse file of this size");
        file.close();
        QString error;
        const QList<Game> games = HyperSpinDBParser::readFile(path, &error);
        QCOMPARE(games.size(), read ? 1 : 0);
        if (read) {
            QCOMPARE(error, QString());
        } else {
            // The refusal message names the file and states the cap.
            QVERIFY2(error.contains("larger than 64 MB"), qPrintable(error));
            QVERIFY(error.contains(path));
        }
    }

    // Special files named like a list are refused without blocking: a FIFO with no writer would
    // hold a plain open for ever.
    void specialFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
    }
    void specialFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("MAME.xml");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else
            path = "/dev/zero";
        QString error;
        // The read runs on a pool thread, so a blocking open cannot stall the test; error is
        // captured by reference, so the reading has to end before this function returns.
        auto reading =
            QtConcurrent::run([path, &error] { return HyperSpinDBParser::readFile(path, &error); });
        const bool finished = QTest::qWaitFor([&] { return reading.isFinished(); }, 20000);
        // Only a FIFO can be freed this way: a writer that opens and closes at once gives the
        // blocked reader end of file.
        if (!finished && kind == "fifo") {
            // Free the blocked reader so that the test can end: a writer that closes at once.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            // Waiting here keeps the thread from outliving error and the FIFO.
            reading.waitForFinished();
        }
        QVERIFY2(finished, "reading a special file blocked");
        QCOMPARE(reading.result().size(), 0);
        // Each kind gives no games and an error saying the path is not a regular file.
        QVERIFY2(error.contains("is not a regular file"), qPrintable(error));
    }

    // The library warns about a refused list and shows no games.
    void libraryRefusesOversizedList()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("Databases/MAME")));
        const QString path = dir.filePath("Databases/MAME/MAME.xml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(menu(R"(<game name="a"/>)"));
        QVERIFY(file.resize(HyperSpinDBParser::kMaxFileBytes + 1));
        file.close();
        // ignoreMessage fails the test if this exact warning is not printed, and keeps it out of
        // the output.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Game list \"%1\" is larger than 64 MB; it "
                                                       "was not read.")
                                            .arg(path)));
        // Each load builds a new library and cache, so the second result comes from the file as it
        // is at that moment.
        QVERIFY(HyperSpinLibrary(dir.path(), std::make_shared<FolderListingCache>())
                    .loadGames("MAME")
                    .isEmpty());
        // Shrinking to 1000 bytes keeps the list, now followed by zero bytes, and its one game is
        // read.
        QVERIFY(file.resize(1000));
        QCOMPARE(HyperSpinLibrary(dir.path(), std::make_shared<FolderListingCache>())
                     .loadGames("MAME")
                     .size(),
                 1);
    }

    // The texts of a read list share storage; changing one game's texts, or dropping the list,
    // leaves every other game as it was read.
    void gamesKeepTheirTexts()
    {
        QByteArray body;
        QStringList expected;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray n = QByteArray::number(i);
            body += "<game name=\"g" + n + "\"><description>Title " + n +
                    "</description><manufacturer>Maker " + n + "</manufacturer></game>";
            expected << QStringLiteral("g%1|Title %1|Maker %1||||on|~").arg(i);
        }
        QList<Game> games = HyperSpinDBParser::readGames(menu(body));
        // A copy taken before the changes must still read as it did once the list is cleared.
        const Game kept = games.at(1234);
        // Edits to games 0 and 1, one character of a title among them, must reach those games
        // alone.
        games[0].name.append(QStringLiteral("-changed"));
        games[0].title[0] = u'X';
        games[1].title.prepend(QStringLiteral("New "));
        QCOMPARE(games.at(0).name, QStringLiteral("g0-changed"));
        QCOMPARE(games.at(0).title, QStringLiteral("Xitle 0"));
        QCOMPARE(games.at(1).title, QStringLiteral("New Title 1"));
        QCOMPARE(describe(games.mid(2)), expected.mid(2));
        games.clear();
        QCOMPARE(describe(kept), expected.at(1234));
    }

    void identity()
    {
        const QByteArray xml = menu(R"(<game name="a"/><game name="a"/>)");
        const QList<Game> first = HyperSpinDBParser::readGames(xml);
        const QList<Game> second = HyperSpinDBParser::readGames(xml);
        QCOMPARE(first.size(), 2);
        // Each read game carries a random UUID, so two games with the same name, and the same list
        // read twice, give games that compare unequal.
        QVERIFY(!first[0].id.isNull());
        QCOMPARE(first[0].id.version(), QUuid::Random);
        QCOMPARE(first[0].id.variant(), QUuid::DCE);
        QVERIFY(first[0].id != first[1].id);
        QVERIFY(first[0] != second[0]);
        QCOMPARE(describe(first[0]), describe(second[0]));
        // A copy keeps the id, so it compares equal and hashes alike.
        Game copy = first[0];
        QCOMPARE(copy, first[0]);
        QCOMPARE(qHash(copy), qHash(first[0]));
        copy.cloneOf = QString();
        QVERIFY(copy != first[0]); // an empty parent differs from none
    }
};

ZEPHYROLA_TEST_MAIN(TestGameList)
#include "tst_gamelist.moc"
