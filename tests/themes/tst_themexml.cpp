/*
 * Table-driven tests that parse small theme documents with ThemeXMLParser and check the Geo values
 * it stores in `elements`, keyed by the element name in lower case. `geometry` covers how numbers
 * are read: blanks, exponents, non-finite and out-of-range values all fall back to defaults
 * instead of failing the parse. `flagsAndBorders` and `animationAttributes` cover the yes/no
 * words, the border bands and the animation fields, each read from a `video` or `artwork1`
 * element. `documents` checks what `parse` returns and which names are collected.
 */
#include "TestMain.h"
#include "themes/ThemeXMLParser.h"

#include <QStringList>

using namespace zephyrola;

namespace {

// Wraps a fragment in a Theme root so that each row spells out only the elements under test; the
// "any root name" row shows that the root's name is not checked.
QByteArray doc(const QByteArray &body)
{
    return "<Theme>" + body + "</Theme>";
}

// Renders the bands in stored order as "size:hex colour" joined by commas, so a whole list
// compares as one string; for example, size 1.5 with rgb 16 gives "1.5:10", and an empty list
// gives "".
QString bordersText(const QList<VideoBorder> &borders)
{
    QStringList parts;
    for (const VideoBorder &b : borders)
        parts << QString::number(b.size) + QLatin1Char(':') + QString::number(b.rgb, 16);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestThemeXML : public QObject
{
    Q_OBJECT
private slots:
    void geometry_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("element");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // w and h are optional in Geo; `geometry` maps an absent value to -1 with value_or, so -1
        // in a row means not set rather than a real size.
        QTest::addColumn<double>("w"); // -1: absent
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("overlayX");
        QTest::addColumn<double>("overlayY");

        QTest::newRow("plain video")
            << doc(R"(<video x="100" y="200" w="320" h="240" r="-5" overlayoffsetx="3" overlayoffsety="-4"/>)")
            << "video" << 100.0 << 200.0 << 320.0 << 240.0 << -5.0 << 3.0 << -4.0;
        // Element names match without regard to case, but attribute names must match exactly: X is
        // ignored, so x keeps its default of 0 while y is read.
        QTest::newRow("capital element, capital X not read")
            << doc(R"(<VIDEO X="10" y="7"/>)") << "video" << 0.0 << 7.0 << -1.0 << -1.0 << 0.0
            << 0.0 << 0.0;
        // Blanks inside a coordinate make it unreadable, and an unreadable value leaves the
        // default of 0 instead of making parse return false.
        QTest::newRow("leading blank gives 0") << doc(R"(<artwork1 x=" 12"/>)") << "artwork1" << 0.0
                                               << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("trailing blank gives 0") << doc(R"(<artwork1 x="12 "/>)") << "artwork1"
                                                << 0.0 << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("exponent") << doc(R"(<artwork1 x="1e2"/>)") << "artwork1" << 100.0 << 0.0
                                  << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("empty x") << doc(R"(<artwork1 x=""/>)") << "artwork1" << 0.0 << 0.0 << -1.0
                                 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("unreadable r") << doc(R"(<artwork1 r="abc"/>)") << "artwork1" << 0.0 << 0.0
                                      << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("decimal point whatever the locale")
            << doc(R"(<artwork2 x="1.5" y="-0.25"/>)") << "artwork2" << 1.5 << -0.25 << -1.0 << -1.0
            << 0.0 << 0.0 << 0.0;
        // Non-finite values count as unreadable: the positions stay at 0, and in the next row the
        // sizes stay absent.
        QTest::newRow("infinite x never reaches geometry")
            << doc(R"(<artwork1 x="inf" y="-Infinity"/>)") << "artwork1" << 0.0 << 0.0 << -1.0
            << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("NaN size is absent") << doc(R"(<video w="nan" h="NaN" r="nan"/>)") << "video"
                                            << 0.0 << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // 5e6 is rejected for w while 99999 is kept in the next row, so the accepted range for w
        // ends somewhere between the two.
        QTest::newRow("absurd values are unreadable")
            << doc(R"(<video x="1e300" w="5e6" overlayoffsetx="1e9"/>)") << "video" << 0.0 << 0.0
            << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("large but sane kept")
            << doc(R"(<video x="-5000" w="99999"/>)") << "video" << -5000.0 << 0.0 << 99999.0
            << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("nested artwork")
            << doc(R"(<group><inner><artwork2 x="5"/></inner></group>)") << "artwork2" << 5.0 << 0.0
            << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // A later element with the same name replaces the earlier Geo entirely: y and r go back to
        // their defaults instead of being merged from the first element.
        QTest::newRow("later duplicate wins entirely")
            << doc(R"(<artwork1 x="10" y="20" r="30"/><artwork1 x="11"/>)") << "artwork1" << 11.0
            << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // Names that differ only in case are the same key, so the second element replaces the
        // first, and x falls back to 0.
        QTest::newRow("duplicate differing in case")
            << doc(R"(<Artwork3 x="1"/><ARTWORK3 y="2"/>)") << "artwork3" << 0.0 << 2.0 << -1.0
            << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("prefixed attribute beside plain ones")
            << doc(R"(<artwork2 xlink:href="a.png" x="5" y="6"/>)") << "artwork2" << 5.0 << 6.0
            << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("any root name")
            << QByteArray(R"(<Layout><artwork4 x="9"/></Layout>)") << "artwork4" << 9.0 << 0.0
            << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // The root element is collected like any other element when its name is a known one.
        QTest::newRow("root itself is an element")
            << QByteArray(R"(<video x="4"/>)") << "video" << 4.0 << 0.0 << -1.0 << -1.0 << 0.0
            << 0.0 << 0.0;
        QTest::newRow("artwork5 stored") << doc(R"(<artwork5 x="1"/>)") << "artwork5" << 1.0 << 0.0
                                         << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("artworkLogo stored") << doc(R"(<artworkLogo x="2"/>)") << "artworklogo"
                                            << 2.0 << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // A byte that is not valid UTF-8, in a comment and in an attribute value, must not make
        // the parse fail.
        QTest::newRow("stray Latin-1 byte does not lose the theme")
            << QByteArray("<Theme><!-- Pok\xe9mon --><artwork1 x=\"3\" name=\"Pok\xe9\"/></Theme>")
            << "artwork1" << 3.0 << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("declared Latin-1 encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Theme "
                          "note=\"\xe9\"><video x=\"8\"/></Theme>")
            << "video" << 8.0 << 0.0 << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
        // The row starts with a byte-order mark, which must not stop the root from being read.
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xef\xbb\xbf<Theme><video y=\"6\"/></Theme>") << "video" << 0.0 << 6.0
            << -1.0 << -1.0 << 0.0 << 0.0 << 0.0;
    }
    void geometry()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, element);
        // w and h are fetched by hand because they are compared after value_or; the other columns
        // are read by name through QTEST.
        QFETCH(double, w);
        QFETCH(double, h);
        ThemeXMLParser parser;
        QVERIFY(parser.parse(xml));
        // On failure, the message lists the keys that were stored, which shows the name the parser
        // used instead.
        QVERIFY2(parser.elements.contains(element), qPrintable(parser.elements.keys().join(',')));
        const Geo g = parser.elements.value(element);
        QTEST(g.x, "x");
        QTEST(g.y, "y");
        QCOMPARE(g.w.value_or(-1), w);
        QCOMPARE(g.h.value_or(-1), h);
        QTEST(g.r, "r");
        QTEST(g.overlayX, "overlayX");
        QTEST(g.overlayY, "overlayY");
    }

    void flagsAndBorders_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<bool>("below");
        QTest::addColumn<bool>("round");
        QTest::addColumn<QString>("borders");
        QTest::newRow("nothing") << QByteArray() << false << false << "";
        // below is true for true, yes or 1 in any case; any other word, such as on, is false.
        QTest::newRow("below True") << QByteArray(R"(below="True")") << true << false << "";
        QTest::newRow("below YES") << QByteArray(R"(below="YES")") << true << false << "";
        QTest::newRow("below 1") << QByteArray(R"(below="1")") << true << false << "";
        QTest::newRow("below on is false") << QByteArray(R"(below="on")") << false << false << "";
        QTest::newRow("Below name is exact")
            << QByteArray(R"(Below="yes")") << false << false << "";
        // bshape sets round only for the word round, in any case.
        QTest::newRow("bshape ROUND") << QByteArray(R"(bshape="ROUND")") << false << true << "";
        QTest::newRow("bshape square") << QByteArray(R"(bshape="square")") << false << false << "";
        // Bands come from bsize/bcolor, bsize2/bcolor2 and bsize3/bcolor3. A band whose size is
        // zero, negative, non-finite or unreadable is dropped, and the others keep their order.
        QTest::newRow("zero first band skipped")
            << QByteArray(R"(bsize="0" bsize2="4" bcolor2="0xff")") << false << false << "4:ff";
        QTest::newRow("band without colour is black")
            << QByteArray(R"(bsize="3")") << false << false << "3:0";
        // A colour is read as decimal, or as hex only with a 0x prefix; bare hex is unreadable and
        // gives 0 (black). Unlike coordinates, colours may have blanks around them.
        QTest::newRow("decimal colour")
            << QByteArray(R"(bsize="2" bcolor="16711680")") << false << false << "2:ff0000";
        QTest::newRow("bare hex colour is black")
            << QByteArray(R"(bsize="2" bcolor="FF0000")") << false << false << "2:0";
        QTest::newRow("hex colour with blanks")
            << QByteArray(R"(bsize="2" bcolor=" 0xFF0000 ")") << false << false << "2:ff0000";
        QTest::newRow("three bands in order")
            << QByteArray(R"(bsize="1" bcolor="1" bsize2="2" bcolor2="2" bsize3="3" bcolor3="3")")
            << false << false << "1:1,2:2,3:3";
        QTest::newRow("negative and unreadable sizes skipped")
            << QByteArray(R"(bsize="-2" bsize2="wide" bsize3="1.5" bcolor3="0x10")") << false
            << false << "1.5:10";
        QTest::newRow("NaN and infinite sizes skipped")
            << QByteArray(R"(bsize="nan" bsize2="inf" bsize3="2")") << false << false << "2:0";
        QTest::newRow("band size name is exact")
            << QByteArray(R"(BSize="4")") << false << false << "";
    }
    void flagsAndBorders()
    {
        QFETCH(QByteArray, attributes);
        ThemeXMLParser parser;
        QVERIFY(parser.parse(doc("<video " + attributes + "/>")));
        const Geo g = parser.elements.value(QStringLiteral("video"));
        QTEST(g.below, "below");
        QTEST(g.round, "round");
        QTEST(bordersText(g.borders), "borders");
    }

    // A negative colour is stored as given, and `color()` turns -1 into white.
    void negativeColourDrawnWhite()
    {
        ThemeXMLParser parser;
        QVERIFY(parser.parse(doc(R"(<video bsize="1" bcolor="-1"/>)")));
        const auto borders = parser.elements.value(QStringLiteral("video")).borders;
        QCOMPARE(borders.size(), 1);
        QCOMPARE(borders.first().rgb, qint64(-1));
        QCOMPARE(borders.first().color(), QColor(Qt::white));
    }

    void animationAttributes_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("delay");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("rest");
        // Defaults when nothing is given: type, start and rest are "none", time is 1 and delay is
        // 0.
        QTest::newRow("defaults") << QByteArray() << "none" << 1.0 << 0.0 << "none"
                                  << "none";
        // Attribute names here are matched in any case, unlike the geometry ones, and the text
        // values are stored lower-cased.
        QTest::newRow("names in any case")
            << QByteArray(R"(Type="Fade" TIME="0.5" Delay="2" START="Left" Rest="Hover")") << "fade"
            << 0.5 << 2.0 << "left"
            << "hover";
        QTest::newRow("unreadable time")
            << QByteArray(R"(time="fast")") << "none" << 1.0 << 0.0 << "none"
            << "none";
    }
    void animationAttributes()
    {
        QFETCH(QByteArray, attributes);
        ThemeXMLParser parser;
        QVERIFY(parser.parse(doc("<artwork1 " + attributes + "/>")));
        const AnimSpec a = parser.elements.value(QStringLiteral("artwork1")).anim;
        QTEST(a.type, "type");
        QTEST(a.time, "time");
        QTEST(a.delay, "delay");
        QTEST(a.start, "start");
        QTEST(a.rest, "rest");
    }

    void documents_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("only comments")
            << QByteArray("<Theme><!-- nothing --></Theme>") << true << QStringList{};
        // particle and logo are not collected; the other rows show only video and artwork names
        // being stored.
        QTest::newRow("other elements only")
            << doc("<particle x='1'/><logo/>") << true << QStringList{};
        QTest::newRow("all kinds")
            << doc("<video/><artwork1/><artwork2/><artwork3/><artwork4/><particle/>") << true
            << QStringList{"artwork1", "artwork2", "artwork3", "artwork4", "video"};
        // For a malformed document, parse returns false but keeps the elements read before the
        // error.
        QTest::newRow("unclosed root")
            << QByteArray("<Theme><video x='1'/>") << false << QStringList{"video"};
        QTest::newRow("mismatched tags")
            << QByteArray("<Theme><video></Theme>") << false << QStringList{"video"};
        // artwork3 comes after the error and is not stored; Artwork2 is stored as artwork2.
        QTest::newRow("error after three elements")
            << QByteArray("<Theme><artwork1 x='1'/><Artwork2/><video></Theme><artwork3/>") << false
            << QStringList{"artwork1", "artwork2", "video"};
        QTest::newRow("empty file") << QByteArray() << false << QStringList{};
        QTest::newRow("not xml") << QByteArray("x=1\ny=2\n") << false << QStringList{};
        // Content after the root makes the document malformed, and in this case no names are kept
        // at all.
        QTest::newRow("garbage after root")
            << QByteArray("<Theme/><video/>") << false << QStringList{};
        QTest::newRow("undefined entity") << doc("<video x='&bogus;'/>") << false << QStringList{};
        // Undeclared prefixes do not make the document malformed. The prefixed element a:foo is
        // not collected, and a prefixed attribute does not stop its element from being stored.
        QTest::newRow("undeclared prefixes on elements and attributes")
            << doc("<a:foo a:x='1'/><video x='1' xlink:href='v.png'/><artwork1 xlink:type='s'/>")
            << true << QStringList{"artwork1", "video"};
        // A prefixed name is not the plain element even when the local part matches, so only the
        // plain video is stored.
        QTest::newRow("prefixed name is not the plain element")
            << QByteArray("<Theme xmlns:h='urn:h'><h:artwork1/><H:VIDEO/><video/></Theme>") << true
            << QStringList{"video"};
    }
    void documents()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        ThemeXMLParser parser;
        // The value returned by parse is the well-formed verdict.
        QTEST(parser.parse(xml), "wellFormed");
        // For a malformed document, the elements read before the error (which the loader then
        // discards, so no theme is built).
        QStringList keys = parser.elements.keys();
        // The keys are sorted so the comparison does not depend on the order the map returns them
        // in.
        keys.sort();
        QCOMPARE(keys, names);
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeXML)
#include "tst_themexml.moc"
