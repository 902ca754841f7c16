#include "HyperSpinDBParser.h"
#include "TestMain.h"

using namespace zephyrola;

namespace {

// One game as "name|title|manufacturer|year|genre|rating|enabled|cloneOf", "~" for no clone parent.
QString describe(const Game &game)
{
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

QByteArray menu(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<menu>\n" + body + "\n</menu>\n";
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

        QTest::newRow("full game") << menu(R"(<game name="pacman" index="" image="">
  <description>Pac-Man (Midway)</description>
  <cloneof>puckman</cloneof>
  <crc></crc>
  <manufacturer>Namco</manufacturer>
  <year>1980</year>
  <genre>Maze</genre>
  <rating>HSRS - GA (General Audience)</rating>
  <enabled>Yes</enabled>
</game>)") << QStringList{"pacman|Pac-Man (Midway)|Namco|1980|Maze|HSRS - GA (General Audience)|on|puckman"}
                                   << true;
        QTest::newRow("name only, no children")
            << menu(R"(<game name="dkong"/>)") << QStringList{"dkong|dkong|||||on|~"} << true;
        QTest::newRow("empty description falls back to name")
            << menu(R"(<game name="a"><description>   </description></game>)")
            << QStringList{"a|a|||||on|~"} << true;
        QTest::newRow("element names in any case")
            << menu(R"(<GAME name="a"><Description>Alpha</Description><YEAR>1999</YEAR><CloneOf>b</CloneOf></GAME>)")
            << QStringList{"a|Alpha||1999|||on|b"} << true;
        QTest::newRow("name attribute with capital is not read")
            << menu(R"(<game Name="a"><description>Alpha</description></game><game name="b"/>)")
            << QStringList{"b|b|||||on|~"} << true;
        QTest::newRow("empty name skipped") << menu(R"(<game name=""/><game name="b"/>)")
                                            << QStringList{"b|b|||||on|~"} << true;
        QTest::newRow("text trimmed, line breaks too")
            << menu("<game name=\"a\"><description>\n\t  Alpha Beta \r\n </description></game>")
            << QStringList{"a|Alpha Beta|||||on|~"} << true;
        QTest::newRow("name not trimmed") << menu(R"(<game name=" a "/>)")
                                          << QStringList{" a | a |||||on|~"} << true;
        QTest::newRow("cdata not collected")
            << menu(R"(<game name="a"><description>Al<![CDATA[XYZ]]>pha</description><genre><![CDATA[Maze]]></genre></game>)")
            << QStringList{"a|Alpha|||||on|~"} << true;
        QTest::newRow("comment between text pieces")
            << menu(R"(<game name="a"><description>Al<!-- note -->pha</description></game>)")
            << QStringList{"a|Alpha|||||on|~"} << true;
        QTest::newRow("text after a nested element only")
            << menu(R"(<game name="a"><description>Before<b>bold</b>After</description></game>)")
            << QStringList{"a|After|||||on|~"} << true;
        QTest::newRow("nested field element still counts")
            << menu(R"(<game name="a"><extra><year>1985</year></extra></game>)")
            << QStringList{"a|a||1985|||on|~"} << true;
        QTest::newRow("later description wins")
            << menu(R"(<game name="a"><description>One</description><description>Two</description></game>)")
            << QStringList{"a|Two|||||on|~"} << true;
        QTest::newRow("fields reset at next game")
            << menu(R"(<game name="a"><genre>Maze</genre><cloneof>x</cloneof><enabled>no</enabled></game><game name="b"/>)")
            << QStringList{"a|a|||Maze||off|x", "b|b|||||on|~"} << true;
        QTest::newRow("field between games has no effect")
            << menu(R"(<game name="a"/><genre>Maze</genre><game name="b"/>)")
            << QStringList{"a|a|||||on|~", "b|b|||||on|~"} << true;
        QTest::newRow("field after last game has no effect")
            << menu(R"(<game name="a"><genre>Shooter</genre></game><genre>Maze</genre>)")
            << QStringList{"a|a|||Shooter||on|~"} << true;
        QTest::newRow("game anywhere in the document")
            << QByteArray(R"(<root><header><game name="h"/></header><list><game name="a"/></list></root>)")
            << QStringList{"h|h|||||on|~", "a|a|||||on|~"} << true;
        QTest::newRow("inner game ends the outer one's name")
            << menu(R"(<game name="outer"><game name="inner"/><description>D</description></game>)")
            << QStringList{"inner|inner|||||on|~"} << true;
        QTest::newRow("cloneof of spaces is none")
            << menu(R"(<game name="a"><cloneof>   </cloneof></game>)") << QStringList{"a|a|||||on|~"}
            << true;
        QTest::newRow("header and other elements ignored")
            << menu(R"(<header><listname>MAME</listname><lastlistupdate>2020</lastlistupdate></header><game name="a"><crc>1234</crc></game>)")
            << QStringList{"a|a|||||on|~"} << true;
        QTest::newRow("empty document") << QByteArray() << QStringList{} << false;
        QTest::newRow("no games") << menu("") << QStringList{} << true;
    }
    void read()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, games);
        QFETCH(bool, wellFormed);
        HyperSpinDBParser parser;
        QCOMPARE(parser.parse(xml), wellFormed);
        QCOMPARE(describe(parser.games()), games);
    }

    void enabled_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("enabled");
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
        QTest::newRow("entity-encoded no") << QByteArray("<enabled>&#110;o</enabled>") << false;
    }
    void enabled()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, enabled);
        const QList<Game> games =
            HyperSpinDBParser::readGames(menu("<game name=\"a\">" + element + "</game>"));
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.first().enabled, enabled);
    }

    void entities_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain ampersand entity") << QByteArray("Tom &amp; Jerry") << "Tom & Jerry";
        QTest::newRow("doubly encoded ampersand") << QByteArray("Tom &amp;amp; Jerry") << "Tom & Jerry";
        QTest::newRow("doubly encoded less-than") << QByteArray("a &amp;lt; b") << "a < b";
        QTest::newRow("doubly encoded quote") << QByteArray("&amp;quot;Hi&amp;quot;") << "\"Hi\"";
        QTest::newRow("second pass changes plain text") << QByteArray("Volt;age gt; lt;") << "Vo<age > <";
        QTest::newRow("no semicolon keeps text") << QByteArray("Q&amp;A &amp;amp") << "Q&A &amp";
        QTest::newRow("character reference") << QByteArray("Caf&#233;") << QString::fromUtf8("Café");
        QTest::newRow("apostrophe") << QByteArray("Pac-Man&amp;apos;s") << "Pac-Man's";
        QTest::newRow("case-sensitive names") << QByteArray("AMP; Lt;") << "AMP; Lt;";
        QTest::newRow("trim before decoding") << QByteArray("  x &amp;lt;  ") << "x <";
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
        QTest::newRow("no semicolon") << "a &amp b &lt" << "a &amp b &lt";
        QTest::newRow("each pair") << "&amp;&apos;&quot;&lt;&gt;" << "&'\"<>";
        QTest::newRow("chained in first pass") << "&amp;lt;" << "<";
        QTest::newRow("names without ampersand") << "amp;apos;quot;lt;gt;" << "&'\"<>";
        QTest::newRow("ampersand then bare name") << "&amp;amp;" << "&&";
        QTest::newRow("unknown entity kept") << "&eacute;" << "&eacute;";
        QTest::newRow("left to right, non-overlapping") << "&&amp;;" << "&&;";
        QTest::newRow("empty") << "" << "";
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
        QTest::newRow("entity decoded once") << QByteArray("a&amp;b") << "a&b";
        QTest::newRow("entity decoded twice") << QByteArray("a&amp;amp;b") << "a&b";
        QTest::newRow("second pass on name") << QByteArray("x lt;y") << "x <y";
        QTest::newRow("spaces kept") << QByteArray("  Game  ") << "  Game  ";
        QTest::newRow("tab normalised to space") << QByteArray("a\tb") << "a b";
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
            menu("<game name=\"" + attribute + "\"><description>Bad</description></game><game name=\"ok\"/>"));
        QCOMPARE(describe(games), QStringList{"ok|ok|||||on|~"});
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        const QByteArray head = "<menu><game name=\"a\"/><game name=\"b\"><description>B</description></game>";
        QTest::newRow("cut inside a game") << head + "<game name=\"c\"><description>C"
                                           << QStringList{"a", "b"};
        QTest::newRow("cut inside a start tag") << head + "<game name=\"c" << QStringList{"a", "b"};
        QTest::newRow("cut inside an end tag") << head + "<game name=\"c\"></gam"
                                               << QStringList{"a", "b"};
        QTest::newRow("cut after a game ended") << head << QStringList{"a", "b"};
        QTest::newRow("cut after a game ended, before root end")
            << head + "<game name=\"c\"></game>\n  " << QStringList{"a", "b", "c"};
        QTest::newRow("self-closed game at the very end")
            << head + "<game name=\"c\"/>" << QStringList{"a", "b", "c"};
        QTest::newRow("start tag at the very end") << head + "<game name=\"c\">"
                                                   << QStringList{"a", "b"};
        QTest::newRow("mismatched end tag")
            << head + "<game name=\"c\"></year><game name=\"d\"/></menu>" << QStringList{"a", "b"};
        QTest::newRow("unterminated attribute")
            << head + "<game name=\"c><game name=\"d\"/></menu>" << QStringList{"a", "b"};
        QTest::newRow("garbage in a start tag")
            << head + "<game name=\"c\" =x></game><game name=\"d\"/></menu>" << QStringList{"a", "b"};
        QTest::newRow("self-closed game just before the fault")
            << head + "<game name=\"c\"/><<" << QStringList{"a", "b", "c"};
        QTest::newRow("fault in a nested field after game ends")
            << QByteArray("<menu><group><game name=\"a\"/></group><group><game name=\"b\"/><x></y>"
                          "</group></menu>")
            << QStringList{"a", "b"};
        QTest::newRow("comment then cut") << head + "<!-- a > b --><game name=\"c\"></game><!-- x"
                                          << QStringList{"a", "b", "c"};
        QTest::newRow("cdata with end-tag text then cut")
            << head + "<game name=\"c\"><description><![CDATA[</description></game>]]></description>"
            << QStringList{"a", "b"};
        QTest::newRow("not xml at all") << QByteArray("this is not xml") << QStringList{};
        QTest::newRow("binary junk") << QByteArray("\x00\x01\x02<\xff\xfe", 6) << QStringList{};
    }
    void malformed()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        HyperSpinDBParser parser;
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
        QTest::newRow("utf-8") << menu("<game name=\"a\"><description>Pok\xC3\xA9mon</description></game>")
                               << QString::fromUtf8("Pokémon");
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF" + menu("<game name=\"a\"><description>Pok\xC3\xA9mon</description></game>")
            << QString::fromUtf8("Pokémon");
        QTest::newRow("stray latin-1 byte")
            << menu("<game name=\"a\"><description>Pok\xE9mon</description></game>")
            << QString::fromUtf8("Pokémon");
        QTest::newRow("windows-1252 with latin-1 declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><menu><game name=\"a\">"
                          "<description>\x93Quoted\x94 \xA9 1982</description></game></menu>")
            << QString::fromUtf8("“Quoted” © 1982");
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

    // Every game after a stray byte survives, not just those before it.
    void strayByteKeepsEveryGame()
    {
        QByteArray body;
        for (int i = 0; i < 50; ++i)
            body += QByteArray("<game name=\"g") + QByteArray::number(i) + "\"><description>" +
                    (i == 3 ? QByteArray("Caf\xE9") : QByteArray("Game")) + "</description></game>";
        QCOMPARE(HyperSpinDBParser::readGames(menu(body)).size(), 50);
    }

    // The quick tree walk and the one through the XML library's accessors read the same games.
    void readThroughAccessors_data() { read_data(); }
    void readThroughAccessors()
    {
        HyperSpinDBParser::setDirectTreeAccess(false);
        QVERIFY(!HyperSpinDBParser::readsTreeDirectly());
        read();
        HyperSpinDBParser::setDirectTreeAccess(true);
    }
    void malformedThroughAccessors_data() { malformed_data(); }
    void malformedThroughAccessors()
    {
        HyperSpinDBParser::setDirectTreeAccess(false);
        malformed();
        HyperSpinDBParser::setDirectTreeAccess(true);
    }
    void quickWalkInUse() { QVERIFY(HyperSpinDBParser::readsTreeDirectly()); }
    void cleanup() { HyperSpinDBParser::setDirectTreeAccess(true); }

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
        const int depth = 200000;
        QByteArray xml = QByteArray("<x>").repeated(depth) + "<game name=\"deep\"/>";
        if (closed)
            xml += QByteArray("</x>").repeated(depth);
        HyperSpinDBParser parser;
        QCOMPARE(parser.parse(xml), closed);
        QCOMPARE(parser.games().size(), 1);
        QCOMPARE(parser.games().first().name, QStringLiteral("deep"));
    }

    // The events can be driven directly, as a streaming reader would.
    void streamingEvents()
    {
        HyperSpinDBParser parser;
        parser.startElement(u"Game", QStringLiteral("a&amp;b"));
        parser.startElement(u"description");
        parser.characters(u"  Street ");
        parser.characters(u"Fighter &amp; II\n");
        parser.endElement(u"description");
        parser.startElement(u"cloneof");
        parser.characters(u" sf2 ");
        parser.endElement(u"cloneof");
        parser.endElement(u"GAME");
        parser.startElement(u"game");
        parser.endElement(u"game");
        QCOMPARE(describe(parser.games()), QStringList{"a&b|Street Fighter & II|||||on|sf2"});
    }

    void identity()
    {
        const QByteArray xml = menu(R"(<game name="a"/><game name="a"/>)");
        const QList<Game> first = HyperSpinDBParser::readGames(xml);
        const QList<Game> second = HyperSpinDBParser::readGames(xml);
        QCOMPARE(first.size(), 2);
        QVERIFY(!first[0].id.isNull());
        QCOMPARE(first[0].id.version(), QUuid::Random);
        QCOMPARE(first[0].id.variant(), QUuid::DCE);
        QVERIFY(first[0].id != first[1].id);
        QVERIFY(first[0] != second[0]);
        QCOMPARE(describe(first[0]), describe(second[0]));
        Game copy = first[0];
        QCOMPARE(copy, first[0]);
        QCOMPARE(qHash(copy), qHash(first[0]));
        copy.cloneOf = QString();
        QVERIFY(copy != first[0]); // an empty parent differs from none
    }
};

ZEPHYROLA_TEST_MAIN(TestGameList)
#include "tst_gamelist.moc"
