/*
 * Tests the theme editor's document model: opening zipped theme packages into work folders,
 * reading and rewriting the theme XML, layer geometry, image replacement, resampling and the
 * refusals that guard a save. Most tests build a package with the fixture helpers in the themes
 * folder of a fresh system name, open it through openWith, then check attributes, the rewritten
 * theme XML, the files in the work folder and the revision counter. The size and count tests call
 * ThemeDocument::unpack directly and measure peak memory and processor time around it, using the
 * /proc helpers below. Every document shares the one static picture cache, and uniqueSystem's
 * counter keeps each package in its own themes folder.
 */
#include "EditorFixtures.h"
#include "FifoRelease.h"
#include "ProcessorTime.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemeXMLText.h"
#include "themes/ThemeLoader.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QUuid>
#include <QtMath>

#include <cmath>
#include <functional>
#include <limits>

using namespace zephyrola;

namespace {

// The cache the test's documents read their pictures through.
ImageCache &testPictures()
{
    // A function-local static is built on the first call and lives until exit, so every document
    // opened by the tests is handed the same cache object.
    static ImageCache pictures;
    return pictures;
}

} // namespace
using namespace zephyrola::test;

namespace {

// A figure of /proc/self/status in KB ("VmRSS", "VmHWM").
qint64 memoryKb(const QByteArray &field)
{
    // The field is matched with its colon appended, so a field whose name only begins with the
    // wanted one is skipped. For example, the line "VmRSS:\t  12345 kB" loses "VmRSS:", trims to
    // "12345 kB", splits on the blank and yields 12345.
    for (const QByteArray &line : readBytes("/proc/self/status").split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    // Callers subtract this value without checking it, so a field that is not found shows up as a
    // wrong difference rather than as a failure.
    return -1;
}

// Starts the peak resident size (VmHWM) again from the current one.
void resetPeakMemory()
{
    // Writing "5" to clear_refs is the Linux request that resets VmHWM, so the peak read
    // afterwards covers only what happens from here on.
    QFile refs("/proc/self/clear_refs");
    QVERIFY(refs.open(QIODevice::WriteOnly));
    QVERIFY(refs.write("5") == 1);
}

} // namespace

// The test cases run as Qt Test private slots. Each row of a _data slot runs the slot of the same
// name once, and each case opens its own package.
class ThemeDocumentTest : public QObject
{
    Q_OBJECT

    int m_count = 0;

    // Gives Sys1, Sys2 and so on, one new name per call for the life of the test object, so no two
    // packages share a themes folder.
    QString uniqueSystem() { return QStringLiteral("Sys%1").arg(++m_count); }

    // A package in a fresh system with `files`, opened as a document.
    std::unique_ptr<ThemeDocument> openWith(const QMap<QString, QByteArray> &files,
                                            QString *zipOut = nullptr,
                                            const QString &name = QStringLiteral("t"))
    {
        // The package is written under the themes folder of that system as "<name>.zip", so the
        // name passed here is both the zip's base name and the theme name given to open.
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + QLatin1Char('/') + name + ".zip";
        // Returns null when the package cannot be written. zipOut is then left untouched, because
        // it is only set once the zip exists.
        if (!makePackage(zip, files))
            return nullptr;
        if (zipOut)
            *zipOut = zip;
        return ThemeDocument::open(system, name, zip, &testPictures());
    }

    static QByteArray themeXml(const ThemeDocument &doc)
    {
        // findFile locates the theme XML in the work folder whatever its spelling.
        // attributeSpellingAndOrder relies on this, since its package holds "THEME.XML".
        return readBytes(ThemeDocument::findFile("theme.xml", doc.workDir()));
    }

private slots:
    // The rows fix the written form. The root is always <Theme>. Each layer element sits on its
    // own line, indented four spaces and closed with " />". Video comes first, then artwork in
    // numeric order (artwork2 before artwork10). Known attributes follow a fixed order and the
    // rest come after them in name order. Elements the editor does not handle come after the
    // layers.
    void xmlOutput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("element and attribute order")
            << QByteArray("<Theme><artwork2 zeta=\"z\" x=\"1\" alpha=\"a\"/>"
                          "<video type=\"grow\" start=\"center\" x=\"512\" h=\"480\" y=\"384\" "
                          "w=\"360\" time=\"1\"/><artwork10 x=\"1\"/><artwork1 y=\"2\"/></Theme>")
            << QByteArray("<Theme>\n"
                          "    <video x=\"512\" y=\"384\" w=\"360\" h=\"480\" type=\"grow\" "
                          "time=\"1\" start=\"center\" />\n"
                          "    <artwork1 y=\"2\" />\n"
                          "    <artwork2 x=\"1\" alpha=\"a\" zeta=\"z\" />\n"
                          "    <artwork10 x=\"1\" />\n"
                          "</Theme>\n");
        // The unknown "aaa" is written after all 22 known names, although it would sort first by
        // name.
        QTest::newRow("all 22 known names in their fixed order")
            << QByteArray(
                   "<Theme><video forceaspect=\"a\" bshape=\"b\" bcolor3=\"c\" bsize3=\"d\" "
                   "bcolor2=\"e\" bsize2=\"f\" bcolor=\"g\" bsize=\"h\" overlayoffsety=\"i\" "
                   "overlayoffsetx=\"j\" overlaybelow=\"k\" below=\"l\" rest=\"m\" "
                   "start=\"n\" delay=\"o\" time=\"p\" type=\"q\" r=\"r\" h=\"s\" w=\"t\" "
                   "y=\"u\" x=\"v\" aaa=\"w\"/></Theme>")
            << QByteArray("<Theme>\n    <video x=\"v\" y=\"u\" w=\"t\" h=\"s\" r=\"r\" type=\"q\" "
                          "time=\"p\" delay=\"o\" start=\"n\" rest=\"m\" below=\"l\" "
                          "overlaybelow=\"k\" overlayoffsetx=\"j\" overlayoffsety=\"i\" "
                          "bsize=\"h\" bcolor=\"g\" bsize2=\"f\" bcolor2=\"e\" bsize3=\"d\" "
                          "bcolor3=\"c\" bshape=\"b\" forceaspect=\"a\" aaa=\"w\" />\n</Theme>\n");
        // Values are written between double quotes, so the apostrophe needs no entity, and a bare
        // '>' is legal in an attribute value.
        QTest::newRow("escaping of quote, ampersand, less-than; greater-than as it is")
            << QByteArray("<Theme><artwork1 type=\"a&quot;b&amp;c&lt;d&gt;e'f\"/></Theme>")
            << QByteArray("<Theme>\n    <artwork1 type=\"a&quot;b&amp;c&lt;d>e'f\" />\n</Theme>\n");
        // A literal tab or line break inside an attribute would become a blank when the XML is
        // read back (attribute-value normalisation), so they must stay as character references.
        QTest::newRow("tab, line feed and carriage return survive")
            << QByteArray("<Theme><artwork1 rest=\"a&#9;b&#10;c&#13;d\"/></Theme>")
            << QByteArray("<Theme>\n    <artwork1 rest=\"a&#9;b&#10;c&#13;d\" />\n</Theme>\n");
        QTest::newRow("element without attributes")
            << QByteArray("<Theme><artwork3></artwork3></Theme>")
            << QByteArray("<Theme>\n    <artwork3 />\n</Theme>\n");
        // The root <hs> is written as <Theme>. The later artwork1 replaces the earlier one whole:
        // its X and Y are gone, not merged. The VIDEO nested two levels down is taken out as a
        // layer, and the elements around it are kept with <b> left empty.
        QTest::newRow("names lower-cased, the last of a name wins, nested video counts")
            << QByteArray("<hs><Artwork1 X=\"1\" Y=\"2\"/><artwork1 x=\"3\"/><a><b><VIDEO "
                          "W=\"9\"/></b></a></hs>")
            << QByteArray("<Theme>\n    <video w=\"9\" />\n    <artwork1 x=\"3\" />\n"
                          "    <a><b/></a>\n</Theme>\n");
        // Kept elements are written as they were spelled (Loop keeps its case, "/>" has no blank).
        // The text inside them keeps its entity, while the declaration, the comment and loose text
        // under the root are dropped.
        QTest::newRow("declaration, comments and text dropped, unknown elements kept")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
                          "<hs>\n  <sound file=\"a.mp3\" Loop=\"yes\"/>\n  some text\n"
                          "  <artwork4 x=\"1\"/>\n  <extra><item n=\"1\">t &amp; u</item></extra>"
                          "\n</hs>\n")
            << QByteArray("<Theme>\n    <artwork4 x=\"1\" />\n"
                          "    <sound file=\"a.mp3\" Loop=\"yes\"/>\n"
                          "    <extra><item n=\"1\">t &amp; u</item></extra>\n</Theme>\n");
        // The CRLF in the text becomes LF through XML line-end handling, while &#13; is written
        // back as a reference so the carriage return survives another read.
        QTest::newRow("carriage return in the text of a kept element stays a reference")
            << QByteArray("<hs><artwork1 x=\"1\"/><extra>a&#13;b\r\nc<i>&#13;</i></extra></hs>")
            << QByteArray("<Theme>\n    <artwork1 x=\"1\" />\n"
                          "    <extra>a&#13;b\nc<i>&#13;</i></extra>\n</Theme>\n");
        // In a run of whitespace that holds references, the two literal blanks are written as
        // references too, as the expected output shows.
        QTest::newRow("white space written as references in a kept element stays so")
            << QByteArray("<hs><extra>&#9;</extra><more>&#10;  &#32;<i/></more></hs>")
            << QByteArray("<Theme>\n    <extra>&#9;</extra>\n"
                          "    <more>&#10;&#32;&#32;&#32;<i/></more>\n</Theme>\n");
        // As the expected output shows, text that becomes whitespace-only once the layer is taken
        // out stays as references ("&#9;&#10;"). Text with other characters, such as "\na" and
        // "b\t", is written literally.
        QTest::newRow("text either side of a layer element in a kept element written as one")
            << QByteArray("<hs><extra>&#10;<artwork1 x=\"1\"/>a</extra>"
                          "<more>&#9;<video w=\"2\"/>&#10;<i/>b<artwork2/>&#9;</more></hs>")
            << QByteArray("<Theme>\n    <video w=\"2\" />\n    <artwork1 x=\"1\" />\n"
                          "    <artwork2 />\n    <extra>\na</extra>\n"
                          "    <more>&#9;&#10;<i/>b\t</more>\n</Theme>\n");
        // 0xE9 on its own is not valid UTF-8. Read as Windows-1252 it is é, which UTF-8 writes as
        // C3 A9.
        QTest::newRow("Windows-1252 bytes read as such, written as UTF-8")
            << QByteArray("<Theme><artwork1 type=\"caf\xe9\"/></Theme>")
            << QByteArray("<Theme>\n    <artwork1 type=\"caf\xc3\xa9\" />\n</Theme>\n");
        // A valid multi-byte UTF-8 sequence passes through unchanged.
        QTest::newRow("UTF-8 kept")
            << QByteArray("<Theme><artwork1 type=\"\xe2\x9c\x93\"/></Theme>")
            << QByteArray("<Theme>\n    <artwork1 type=\"\xe2\x9c\x93\" />\n</Theme>\n");
        // artwork2's start tag was read before the reader hit the mismatched </Theme>, so it is
        // written as a self-closed element.
        QTest::newRow("malformed: elements before the fault kept")
            << QByteArray("<Theme><artwork1 x=\"1\"/><artwork2 x=\"2\"></Theme>")
            << QByteArray("<Theme>\n    <artwork1 x=\"1\" />\n    <artwork2 x=\"2\" />\n"
                          "</Theme>\n");
        // Even with nothing read, the root pair is written.
        QTest::newRow("empty file") << QByteArray() << QByteArray("<Theme>\n</Theme>\n");
    }
    // Each row checks three things: the written text matches, writing again gives the same text,
    // and reading that text back gives equal elements and other elements.
    void xmlOutput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        auto doc = openWith({{"Theme.xml", input}});
        QVERIFY(doc);
        QVERIFY(doc->writeXML());
        QCOMPARE(themeXml(*doc), expected);
        // A second save of the same document writes the same text.
        QVERIFY(doc->writeXML());
        QCOMPARE(themeXml(*doc), expected);
        // And what was written reads back to the same document.
        auto again = openWith({{"Theme.xml", expected}});
        QVERIFY(again);
        QCOMPARE(again->elements(), doc->elements());
        QCOMPARE(again->otherElements(), doc->otherElements());
    }

    // Shows how attribute() matches names: it tries the exact name, then the lower-cased one. "X"
    // finds "x" through the lower-cased try. "ALPHA" lower-cases to "alpha", which is not stored,
    // because the new attribute kept its spelling "Alpha".
    void attributeSpellingAndOrder()
    {
        auto doc = openWith({{"THEME.XML", "<Theme><artwork1 zeta=\"1\"/></Theme>"}});
        QVERIFY(doc);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        doc->setAttribute("x", "5", a1);
        doc->setAttribute("Alpha", "A", a1);
        QVERIFY(doc->writeXML());
        // The file keeps its spelling: no second theme XML next to it.
        QCOMPARE(QDir(doc->workDir()).entryList(QDir::Files), QStringList{"THEME.XML"});
        QCOMPARE(
            themeXml(*doc),
            QByteArray("<Theme>\n    <artwork1 x=\"5\" Alpha=\"A\" zeta=\"1\" />\n</Theme>\n"));
        QCOMPARE(doc->attribute("alpha", a1), QString());
        QCOMPARE(doc->attribute("ALPHA", a1), QString());
        QCOMPARE(doc->attribute("Alpha", a1), "A");
        QCOMPARE(doc->attribute("X", a1), "5");
    }

    // Each value must come back identical after a save and a reload, including characters that
    // cannot be seen.
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("quote, ampersand, less-than") << "a\"b&c<d>e";
        QTest::newRow("already an entity") << "&amp;lt;";
        QTest::newRow("tab and newlines") << "a\tb\nc\rd";
        QTest::newRow("leading and trailing blanks") << "  5  ";
        QTest::newRow("empty") << "";
        QTest::newRow("non-Latin")
            << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae");
        // A byte-order mark here is part of the value, not a file marker, so it must not be
        // stripped on the way through.
        QTest::newRow("byte-order mark before a number") << QString(QChar(0xFEFF)) + "5";
        QTest::newRow("byte-order mark inside a word") << "gr" + QString(QChar(0xFEFF)) + "ow";
        QTest::newRow("byte-order mark alone") << QString(QChar(0xFEFF));
        QTest::newRow("zero-width space after a number") << "12" + QString(QChar(0x200B));
        QTest::newRow("word joiner and soft hyphen")
            << "a" + QString(QChar(0x2060)) + "b" + QString(QChar(0x00AD)) + "c";
        QTest::newRow("no-break space") << QString(QChar(0x00A0)) + "7";
    }
    // The value goes both into "type", which is free text, and into "x", which the geometry reads
    // as a number.
    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        auto doc = openWith({{"Theme.xml", "<Theme/>"}});
        QVERIFY(doc);
        const LayerKind video = LayerKind::of(LayerKind::video);
        doc->setAttribute("type", value, video);
        doc->setAttribute("x", value, video);
        QVERIFY(doc->writeXML());
        auto again = openWith({{"Theme.xml", themeXml(*doc)}});
        QVERIFY(again);
        QCOMPARE(again->attribute("type", video), value);
        // A number that did not read does not become one (nor the other way round).
        QCOMPARE(again->center(video), doc->center(video));

        // The same value in a theme XML as another program wrote it: open, save, open.
        auto fromFile = openWith(
            {{"Theme.xml", "<Theme><video type=\"" + ThemeXMLText::escapeAttribute(value).toUtf8() +
                               "\"/></Theme>"}});
        QVERIFY(fromFile);
        QCOMPARE(fromFile->attribute("type", video), value);
        QVERIFY(fromFile->writeXML());
        auto reopened = openWith({{"Theme.xml", themeXml(*fromFile)}});
        QVERIFY(reopened);
        QCOMPARE(reopened->attribute("type", video), value);
    }

    // A theme XML over the theme engine's limit is refused before it is read, quickly and with
    // little memory, whether it is stored or deflated, and whatever its content; one at the limit
    // opens.
    void oversizedThemeXmlIsRefused_data()
    {
        // Each file is built as head, then unit repeated up to the byte count, then tail. The
        // comment padding in the last two rows means only the size decides the outcome, not the
        // content.
        QTest::addColumn<QString>("xmlName");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("opens");
        // The limit is the engine's own, so the editor refuses exactly the files the engine would
        // refuse.
        const qint64 cap = ThemeLoader::defaultMaxThemeXmlBytes;
        QTest::newRow("100 MB of unclosed elements")
            << "Theme.xml" << qint64(100) * 1024 * 1024 << QByteArray("<Theme>")
            << QByteArray("<artwork1 x=\"1\">") << QByteArray() << false;
        QTest::newRow("40 MB of artwork elements one folder down")
            << "My Theme/theme.xml" << qint64(40) * 1024 * 1024 << QByteArray("<Theme>")
            << QByteArray("<artwork7 x=\"1\" y=\"2\"/>") << QByteArray("</Theme>") << false;
        // cap + 1 bytes is refused but cap bytes opens in the next row, so the limit is inclusive.
        QTest::newRow("one byte over the limit")
            << "Theme.xml" << cap + 1 << QByteArray("<Theme><artwork1 x=\"1\"/><!--")
            << QByteArray("x") << QByteArray("--></Theme>") << false;
        QTest::newRow("at the limit")
            << "THEME.XML" << cap << QByteArray("<Theme><artwork1 x=\"1\"/><!--") << QByteArray("x")
            << QByteArray("--></Theme>") << true;
    }
    void oversizedThemeXmlIsRefused()
    {
        QFETCH(QString, xmlName);
        QFETCH(qint64, bytes);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, tail);
        QFETCH(bool, opens);
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/big.zip";
        // makeLargeXmlPackage builds the zip. The test never holds the whole XML in a QByteArray,
        // so the measured memory is the reader's alone.
        QVERIFY(makeLargeXmlPackage(zip, xmlName, bytes, head, unit, tail));
        const qint64 cap = ThemeLoader::defaultMaxThemeXmlBytes;

        // The current resident size is the baseline, and the peak is reset just before unpack, so
        // VmHWM minus this baseline is the most unpack added.
        const qint64 before = memoryKb("VmRSS");
        resetPeakMemory();
        const qint64 cpuBefore = processProcessorMs();
        QString refusal;
        // unpack is called directly rather than open, so the refusal text comes back through the
        // out parameter and no pictures are loaded.
        const auto opened = ThemeDocument::unpack(system, "big", zip, &refusal);
        const qint64 cpu = processProcessorMs() - cpuBefore;
        const qint64 grownKb = memoryKb("VmHWM") - before;
        QCOMPARE(opened.has_value(), opens);
        if (opens) {
            QVERIFY(opened->readProblem.isEmpty());
            // Reading "x" of artwork1 shows that the file at the limit was actually parsed, not
            // just accepted by size.
            QCOMPARE(opened->elements.value("artwork1").attrs.value("x"), "1");
        } else {
            QCOMPARE(refusal, "its theme XML is larger than 4 MB");
        }
        // A refusal comes at once, reading none of the text: little processor time, which a loaded
        // machine does not stretch (an opening's depends on the build).
        if (!opens)
            QVERIFY2(cpu < 1000, qPrintable(QString::number(cpu) + " ms"));
        // A few times the limit at most (text, its decoded copy, the reader's), whatever the size
        // of the file.
        QVERIFY2(grownKb * 1024 < 12 * cap, qPrintable(QString::number(grownKb) + " KB"));
    }

    // A damaged theme XML laid out as real ones are, one element per line (LF or CRLF, spaces or
    // tabs, any case): the element holding the fault and every element after it count as not read,
    // the problem names the faulty one, and the document is never saved over any of them.
    void damagedLineLaidThemeKeepsEveryElement_data()
    {
        // Each row gives the XML, the start of the expected problem text, the layer keys read
        // whole, the unread layer keys and the unread other elements.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("problem");          // how the problem begins
        QTest::addColumn<QStringList>("read");         // layer elements read whole
        QTest::addColumn<QStringList>("unreadLayers"); // the faulty one first
        QTest::addColumn<QStringList>("unreadOthers"); // as written
        // The mixed spellings (Artwork1, ARTWORK3) check that keys are lower-cased while the
        // problem text keeps the spelling found in the file.
        const QList<QByteArray> layers = {
            R"(<video w="650" h="360" x="345" y="445" type="fade" below="true"/>)",
            R"(<Artwork1 x="380" y="120" time=".5" type="ease" start="top" rest="none"/>)",
            R"(<artwork2 x="700" y="600" type="grow" start="none"/>)",
            R"(<ARTWORK3 x="512" y="700" type="fade" start="bottom"/>)",
        };
        // These are the lower-cased keys the document stores, in the same order as the layers.
        const QStringList keys = {"video", "artwork1", "artwork2", "artwork3"};
        const QList<QByteArray> others = {R"(<sound file="intro.mp3" volume="80"/>)",
                                          R"(<Info author="HyperSpin"/>)"};
        // An ampersand written as it is, as in type="grow b&ounce".
        const auto damaged = [](QByteArray element) {
            return element.replace("/>", " note=\"b&ounce\"/>");
        };
        const auto document = [](const QList<QByteArray> &lines, const QByteArray &end,
                                 const QByteArray &indent) {
            QByteArray xml = "<Theme>" + end;
            for (const QByteArray &line : lines)
                xml += indent + line + end;
            return xml + "</Theme>" + end;
        };
        struct Layout
        {
            const char *name;
            QByteArray end;
            QByteArray indent;
        };
        const QList<Layout> layouts = {{"LF", "\n", "    "},
                                       {"CRLF", "\r\n", "    "},
                                       {"CRLF, tabs", "\r\n", "\t"},
                                       {"LF, tabs", "\n", "\t\t"}};
        // Each pair is a label and an index into layers: the first, a middle and the last layer.
        const QList<std::pair<const char *, int>> faults = {
            {"first layer", 0}, {"middle layer", 2}, {"last layer", 3}};
        for (const Layout &layout : layouts) {
            for (const auto &[where, at] : faults) {
                QList<QByteArray> lines = layers;
                lines[at] = damaged(lines[at]);
                const QString name = QString::fromLatin1(layers[at].mid(1).split(' ').first());
                // Keys before the fault count as read. The faulty key and every key after it are
                // unread, with the faulty one first.
                QTest::addRow("%s, fault in the %s", layout.name, where)
                    << document(lines, layout.end, layout.indent)
                    << QStringLiteral("line %1, in %2: ").arg(at + 2).arg(name) << keys.mid(0, at)
                    << keys.mid(at) << QStringList();
            }
            QList<QByteArray> lines = layers + others;
            lines[4] = damaged(lines[4]);
            QTest::addRow("%s, fault in an element after the layers", layout.name)
                << document(lines, layout.end, layout.indent)
                << QStringLiteral("line 6, in sound: ") << keys << QStringList()
                << QStringList{"sound", "Info"};
        }
        // Reading stops inside an element the editor keeps whole: that element is lost too.
        QTest::newRow("CRLF, tabs, fault inside an element after a layer")
            << QByteArray("<Theme>\r\n\t<artwork1 x=\"1\" y=\"2\"/>\r\n\t<Sound>\r\n"
                          "\t\t<file>rock & roll.mp3</file>\r\n\t</Sound>\r\n"
                          "\t<artwork2 x=\"3\"/>\r\n</Theme>\r\n")
            << QStringLiteral("line 4, in file: ") << QStringList{"artwork1"}
            << QStringList{"artwork2"} << QStringList{"Sound"};
    }
    void damagedLineLaidThemeKeepsEveryElement()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, problem);
        QFETCH(QStringList, read);
        QFETCH(QStringList, unreadLayers);
        QFETCH(QStringList, unreadOthers);
        // Layers are read only from the theme XML here. The Artwork1.png only adds a picture file
        // to the package.
        auto doc = openWith({{"Theme.xml", xml}, {"Artwork1.png", imageBytes(8, 8)}});
        QVERIFY(doc);
        QStringList keys = doc->elements().keys();
        keys.sort();
        QStringList sortedRead = read;
        sortedRead.sort();
        QCOMPARE(keys, sortedRead);
        // When artwork1 was read, its time attribute must be exactly what the file held. The last
        // row's artwork1 has no time, so it expects empty.
        if (read.contains("artwork1"))
            QCOMPARE(doc->attribute("time", LayerKind::artworkLayer(1)).isEmpty(),
                     !xml.contains("time=\".5\""));
        QCOMPARE(doc->unreadLayers(), unreadLayers);
        QCOMPARE(doc->unreadOthers(), unreadOthers);
        // A damaged file is not treated as wholly unreadable, since part of it was read.
        QVERIFY(!doc->xmlUnreadable());
        QVERIFY2(doc->readProblem().startsWith(problem), qPrintable(doc->readProblem()));
        // Every unread other element is named in the refusal as "<name>".
        for (const QString &other : unreadOthers)
            QVERIFY2(doc->saveRefusal().contains("<" + other + ">"),
                     qPrintable(doc->saveRefusal()));
        // Each layer not read holds the save back until the user has replaced or deleted it.
        for (const QString &key : unreadLayers) {
            const QString refusal = doc->saveRefusal();
            QVERIFY2(refusal.startsWith("Not saved: ") &&
                         refusal.contains(LayerKind::fromKey(key)->title()),
                     qPrintable(refusal));
            QVERIFY(doc->deleteLayerKey(key));
        }
        // With unread other elements, deleting every read layer as well still leaves a refusal, so
        // the test stops before any save.
        if (!unreadOthers.isEmpty()) {
            // Nothing in the editor gives those back: no deletion lets a save drop them.
            for (const QString &key : read)
                QVERIFY(doc->deleteLayerKey(key));
            QVERIFY(!doc->saveRefusal().isEmpty());
            return;
        }
        // Once every unread layer is gone and no others remain, the save goes ahead, and exactly
        // the read layers appear in the written file.
        QCOMPARE(doc->saveRefusal(), QString());
        QVERIFY(doc->writeXML());
        const QByteArray written = themeXml(*doc);
        // Counting "<artwork" and "<video" in the output gives the number of layer elements
        // written. For the middle-fault rows that is 2 (video and artwork1).
        QCOMPARE(written.count("<artwork") + written.count("<video"), read.size());
        for (const QString &key : read)
            QVERIFY2(written.contains("<" + key.toUtf8() + " "), written.constData());
    }

    // A damaged file may hide many elements: all are kept from a save, the first ten named.
    void manyUnreadElementsAreNamedBriefly()
    {
        QByteArray xml = "<Theme>\r\n\t<artwork1 x=\"1\" note=\"b&ounce\"/>\r\n";
        for (int i = 1; i <= 30; ++i)
            xml += "\t<extra" + QByteArray::number(i) + " a=\"1\"/>\r\n";
        auto doc = openWith({{"Theme.xml", xml + "</Theme>\r\n"}});
        QVERIFY(doc);
        QCOMPARE(doc->unreadLayers(), QStringList{"artwork1"});
        QCOMPARE(doc->unreadOthers().size(), 30);
        const QString refusal = doc->saveRefusal();
        // The refusal lists the layer title first, then ten other elements by name, then the rest
        // as a count: 30 - 10 = 20 more.
        QVERIFY2(refusal.contains("Artwork 1, <extra1>, ") &&
                     refusal.contains("<extra10>, 20 more"),
                 qPrintable(refusal));
        QVERIFY(!refusal.contains("<extra11>"));
        // Deleting the unread layer leaves the thirty unread others, which no deletion removes, so
        // the save is still refused.
        QVERIFY(doc->deleteLayerKey("artwork1"));
        QVERIFY(!doc->saveRefusal().isEmpty());
    }

    // A theme XML that cannot be read at all is never saved over, though no layer of it is known.
    void unreadableThemeXmlIsNeverSavedOver_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("unreadable");
        // The first three rows hold something under the theme XML's name that is not XML: text, a
        // PNG, or a folder named Theme.xml.
        QTest::newRow("plain text")
            << "Theme.xml" << QByteArray("HyperSpin theme for MAME\r\nby someone\r\n") << true;
        QTest::newRow("a picture under its name") << "theme.XML" << imageBytes(16, 16) << true;
        QTest::newRow("a folder where the file should be")
            << "Theme.xml/notes.txt" << QByteArray("a file") << true;
        // Nothing is lost when there was nothing to read.
        QTest::newRow("empty file") << "Theme.xml" << QByteArray() << false;
        QTest::newRow("white space") << "Theme.xml" << QByteArray("\r\n\t\r\n") << false;
    }
    void unreadableThemeXmlIsNeverSavedOver()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, unreadable);
        // QtTest fails a test when an expected message is not logged, so this also checks that the
        // warning is given.
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("theme XML not read"));
        auto doc = openWith({{path, bytes}, {"Artwork1.png", imageBytes(8, 8)}});
        QVERIFY(doc);
        QVERIFY(doc->elements().isEmpty());
        QVERIFY(doc->unreadLayers().isEmpty());
        QCOMPARE(doc->xmlUnreadable(), unreadable);
        // The refusal names the theme "t", openWith's default name, in curly quotes.
        if (unreadable)
            QCOMPARE(doc->saveRefusal(),
                     QString::fromUtf8("Not saved: the theme XML of \u201Ct\u201D "
                                       "could not be read, so its layers are "
                                       "not known."));
        else
            QCOMPARE(doc->saveRefusal(), QString());
    }

    // What the editor keeps of one theme XML is bounded by counts, so a file at the size limit
    // opens or is refused within a bounded memory, whatever it holds.
    void elementCountsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("refusal"); // empty: opens
        const qint64 cap = ThemeLoader::defaultMaxThemeXmlBytes;
        // fill appends units while the total with the tail stays within the limit, so every row's
        // XML is at most cap bytes and as close to it as whole units allow.
        const auto fill = [&](const QByteArray &head, const std::function<QByteArray(int)> &unit,
                              const QByteArray &tail) {
            QByteArray xml = head;
            for (int i = 1;; ++i) {
                const QByteArray next = unit(i);
                if (xml.size() + next.size() + tail.size() > cap)
                    break;
                xml += next;
            }
            return xml + tail;
        };
        // Each row goes past one count before any size limit applies. The counts are elements
        // (5000), attributes in one element (256) and attributes in the file (50000).
        QTest::newRow("distinct elements")
            << fill(
                   "<Theme>\r\n",
                   [](int i) { return "\t<artwork" + QByteArray::number(i) + " x=\"1\"/>\r\n"; },
                   "</Theme>\r\n")
            << "its theme XML has more than 5000 elements";
        // A repeated element still counts once per occurrence, though the document keeps only the
        // last.
        QTest::newRow("one element repeated")
            << fill(
                   "<Theme>\n", [](int) { return QByteArray("<artwork1 x=\"1\" y=\"2\"/>\n"); },
                   "</Theme>\n")
            << "its theme XML has more than 5000 elements";
        // Unclosed start tags count as elements, nesting ever deeper, with no end tags to close
        // them.
        QTest::newRow("unclosed elements")
            << fill(
                   "<Theme>", [](int) { return QByteArray("<artwork1 x=\"1\">"); }, "")
            << "its theme XML has more than 5000 elements";
        QTest::newRow("one element with many attributes")
            << fill(
                   "<Theme><artwork1",
                   [](int i) { return " a" + QByteArray::number(i) + "=\"1\""; }, "/></Theme>")
            << "its theme XML has an element with more than 256 attributes";
        // With 200 attributes per element, under the per-element 256, only the total can trip. The
        // 251st element takes it from 50000 to 50200.
        QTest::newRow("many attributes in all")
            << fill(
                   "<Theme>",
                   [](int i) {
                       QByteArray element = "<artwork" + QByteArray::number(i);
                       for (int a = 0; a < 200; ++a)
                           element += " a" + QByteArray::number(a) + "=\"1\"";
                       return element + "/>";
                   },
                   "</Theme>")
            << "its theme XML has more than 50000 attributes";
        // Within the counts: '=' and '>' inside quoted values, comments and CDATA are no markup.
        QByteArray within = "<Theme>\r\n\t<Info";
        for (int a = 0; a < 200; ++a)
            within += " a" + QByteArray::number(a) + "='x=y=z'";
        within += "/>\r\n";
        for (int i = 1; i < 4999; ++i)
            within += "\t<artwork" + QByteArray::number(i) + " x=\"" + QByteArray::number(i) +
                      "\" type=\"a > b\" note=\"x=1 &amp; y=2\"/>\r\n";
        QTest::newRow("5000 elements, quotes holding markup")
            << within + "<!-- <artwork0 x=\"1\"/> --><![CDATA[<a b=\"1\">]]></Theme>\r\n"
            << QString();
    }
    void elementCountsAreBounded()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, refusal);
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/t.zip";
        QVERIFY(makePackage(zip, {{"Theme.xml", xml}}));
        // The test's copy of the XML is freed before the baseline is read, so the peak reflects
        // only unpack.
        xml.clear();
        const qint64 cap = ThemeLoader::defaultMaxThemeXmlBytes;
        const qint64 before = memoryKb("VmRSS");
        resetPeakMemory();
        QString why;
        // Only a refused package logs this warning, so it is expected only in those rows.
        if (!refusal.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
        const auto opened = ThemeDocument::unpack(system, "t", zip, &why);
        const qint64 grownKb = memoryKb("VmHWM") - before;
        QCOMPARE(opened.has_value(), refusal.isEmpty());
        QCOMPARE(why, refusal);
        if (opened) {
            QVERIFY(opened->readProblem.isEmpty());
            // artwork1 to artwork4998 are layers, and Info is the one other element.
            QCOMPARE(opened->elements.size(), 4998);
            QCOMPARE(opened->elements.value("artwork4998").attrs.value("type"), "a > b");
            QCOMPARE(opened->otherElements.size(), 1);
        }
#ifndef ZEPHYROLA_SANITIZED
        // A few times the limit at most. (Under AddressSanitizer its shadow memory and the
        // quarantine of freed blocks are counted in the peak.)
        QVERIFY2(grownKb * 1024 < 12 * cap, qPrintable(QString::number(grownKb) + " KB"));
#else
        // These variables are only used in the check above, so they are marked unused to silence
        // the compiler.
        Q_UNUSED(grownKb);
        Q_UNUSED(cap);
#endif
    }

    // The number rule is strict: no blanks either side, no unit, no decimal comma. It accepts a
    // plus sign, an exponent and a 0x hexadecimal form, such as "0x10" = 16.
    void numberRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("value");
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("leading blank") << " 5" << false << 0.0;
        QTest::newRow("trailing blank") << "5 " << false << 0.0;
        QTest::newRow("unit after the number") << "12px" << false << 0.0;
        QTest::newRow("decimal comma") << "1,5" << false << 0.0;
        QTest::newRow("plus sign") << "+4" << true << 4.0;
        QTest::newRow("negative fraction") << "-0.5" << true << -0.5;
        QTest::newRow("exponent") << "1e2" << true << 100.0;
        QTest::newRow("hexadecimal") << "0x10" << true << 16.0;
    }
    void numberRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, value);
        // number takes an attribute name and a hash of attributes, and is empty when the value
        // does not parse.
        const auto n = ThemeDocument::number("x", {{"x", text}});
        QCOMPARE(n.has_value(), isNumber);
        if (isNumber)
            QCOMPARE(*n, value);
        // Exact name first, then lower-cased.
        QCOMPARE(ThemeDocument::number("X", {{"x", text}}).has_value(), isNumber);
    }

    // Integers are written without decimals. Other values get two decimals, rounded, so 0.999
    // gives "1.00", not "1". -0.0 gives "0", 1e20 is written in full, and non-finite values give
    // nan, inf and -inf.
    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << 512.0 << "512";
        QTest::newRow("negative integer") << -3.0 << "-3";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("fraction") << 100.5 << "100.50";
        QTest::newRow("rounds up to 1.00") << 0.999 << "1.00";
        QTest::newRow("negative fraction") << -12.345 << "-12.35";
        QTest::newRow("beyond 64 bits") << 1e20 << "100000000000000000000";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "nan";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-inf";
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ThemeDocument::numberText(value), text);
    }

    // Artwork keys are "artwork" in lower case followed by an integer that fits in 64 bits. A sign
    // is allowed, and "+4" reads as artwork4. The fixed kinds match their exact keys, while near
    // misses such as "overlays" give nothing.
    void layerKindKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // the key of the layer read, or "none"
        QTest::newRow("artwork12") << "artwork12"
                                   << "artwork12";
        QTest::newRow("negative artwork") << "artwork-3"
                                          << "artwork-3";
        QTest::newRow("plus sign") << "artwork+4"
                                   << "artwork4";
        QTest::newRow("upper-case") << "Artwork1"
                                    << "none";
        QTest::newRow("no number") << "artwork"
                                   << "none";
        QTest::newRow("trailing letter") << "artwork1a"
                                         << "none";
        QTest::newRow("beyond 64 bits") << "artwork99999999999999999999"
                                        << "none";
        QTest::newRow("overlays") << "overlays"
                                  << "none";
        QTest::newRow("background") << "background"
                                    << "background";
        QTest::newRow("video") << "video"
                               << "video";
        QTest::newRow("overlay") << "overlay"
                                 << "overlay";
        QTest::newRow("particle") << "particle"
                                  << "particle";
    }
    void layerKindKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const auto layer = LayerKind::fromKey(key);
        // A null result is shown as "none" so it compares against the expected text.
        QCOMPARE(layer ? layer->key() : QStringLiteral("none"), expected);
        // Titles are checked here because the refusals in the damaged-theme tests name layers by
        // title.
        QCOMPARE(LayerKind::artworkLayer(2).title(), "Artwork 2");
        QCOMPARE(LayerKind::of(LayerKind::overlay).title(), "Video Bezel (Video.png)");
    }

    void openingFindsTheTheme_data()
    {
        // The theme XML is found at the top of the package or one folder down, in any case. Two
        // folders down, or no theme XML at all, means open fails.
        QTest::addColumn<QString>("xmlPath");
        QTest::addColumn<bool>("opens");
        QTest::newRow("top level") << "Theme.xml" << true;
        QTest::newRow("upper-case name") << "THEME.XML" << true;
        QTest::newRow("one folder deep") << "My Theme/theme.xml" << true;
        QTest::newRow("two folders deep") << "a/b/Theme.xml" << false;
        QTest::newRow("no theme XML") << "notes.txt" << false;
    }
    void openingFindsTheTheme()
    {
        QFETCH(QString, xmlPath);
        QFETCH(bool, opens);
        // QFileInfo("Theme.xml").path() is ".", so the prefix is empty and the picture sits beside
        // the XML in every row.
        const QString folder = QFileInfo(xmlPath).path();
        const QString prefix = folder == "." ? QString() : folder + "/";
        auto doc = openWith({{xmlPath, "<Theme><artwork1 x=\"1\"/></Theme>"},
                             {prefix + "Artwork1.png", imageBytes(4, 4)}});
        QCOMPARE(bool(doc), opens);
        if (!doc)
            return;
        QVERIFY(doc->hasLayer(LayerKind::artworkLayer(1)));
        // Each work folder lies directly under the work-folders root. QUuid::fromString gives the
        // null UUID for text that is not a UUID, so this checks that the folder's name is one.
        QVERIFY(QFileInfo(doc->workFolder()).path() == ThemeDocument::workFoldersRoot());
        QVERIFY(QUuid::fromString(QFileInfo(doc->workFolder()).fileName()) != QUuid());
    }

    void openingTwiceGivesTwoFolders()
    {
        QString zip;
        auto first = openWith({{"Theme.xml", "<Theme/>"}}, &zip);
        QVERIFY(first);
        // Opening the same zip again must not reuse the first document's folder while that
        // document is still open.
        auto second = ThemeDocument::open(first->system(), "t", zip, &testPictures());
        QVERIFY(second);
        QVERIFY(first->workFolder() != second->workFolder());
        QVERIFY(QFileInfo(first->workFolder()).isDir());
    }

    void hostilePackages_data()
    {
        // The fixtures are prepared zips. The empty row instead writes a file that starts with the
        // zip local-header signature and then stops making sense.
        QTest::addColumn<QString>("fixture");
        QTest::newRow("symlink then a file through it") << "symlink-escape.zip";
        QTest::newRow("dot-dot entry") << "dotdot-escape.zip";
        QTest::newRow("encrypted entry") << "encrypted.zip";
        QTest::newRow("declared size far beyond the cap") << "declared-huge.zip";
        QTest::newRow("not a zip at all") << "";
    }
    void hostilePackages()
    {
        QFETCH(QString, fixture);
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/bad.zip";
        QVERIFY(QDir().mkpath(themesFolder(system)));
        if (fixture.isEmpty())
            QVERIFY(writeBytes(zip, "PK\x03\x04 this is not a zip"));
        else
            QVERIFY(QFile::copy(zephyrola::test::fixture("themes/" + fixture), zip));
        // Nothing may appear in this home folder, which the escaping fixtures point at, and hidden
        // entries are included in the check.
        QVERIFY(QDir().mkpath(QDir::homePath() + "/victim"));
        // The work-folders root is listed before the open and compared after it, which shows a
        // refused package leaves no folder behind.
        const QStringList rootBefore = QDir(ThemeDocument::workFoldersRoot())
                                           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
        QElapsedTimer timer;
        timer.start();
        const auto doc = ThemeDocument::open(system, "bad", zip, &testPictures());
        QVERIFY(!doc);
        // The refusal must come well within the stalled-machine bound, rather than after waiting
        // on a password prompt or a timeout.
        QVERIFY2(timer.elapsed() < zephyrola::test::kStalledMachineMs,
                 "waited for a password or for the time limit");
        QVERIFY(QDir(QDir::homePath() + "/victim")
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Nothing of the refused package is left in the work folders.
        QCOMPARE(QDir(ThemeDocument::workFoldersRoot())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 rootBefore);
    }

    void drawOrder_data()
    {
        // The below value decides whether video and its bezel are drawn right above the background
        // or above the artwork.
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("order");
        // "Yes" counts as true whatever its case, but " yes" with a leading blank does not, so it
        // gives the same order as no below at all.
        QTest::newRow("below Yes") << "below=\"Yes\""
                                   << "background video overlay artwork1 artwork2 particle";
        QTest::newRow("below with a leading blank")
            << "below=\" yes\""
            << "background artwork1 artwork2 video overlay particle";
        QTest::newRow("no below") << ""
                                  << "background artwork1 artwork2 video overlay particle";
    }
    void drawOrder()
    {
        QFETCH(QString, below);
        QFETCH(QString, order);
        // The file names are in mixed case to show pictures are matched whatever their spelling.
        // Artwork5.png is in the package, yet artwork5 appears in neither expected order.
        auto doc = openWith(
            {{"Theme.xml", QStringLiteral("<Theme><video %1/></Theme>").arg(below).toUtf8()},
             {"Background.png", imageBytes(4, 4)},
             {"artwork1.PNG", imageBytes(4, 4)},
             {"Artwork2.png", imageBytes(4, 4)},
             {"VIDEO.png", imageBytes(4, 4)},
             {"Artwork5.png", imageBytes(4, 4)},
             {"Particle.png", imageBytes(4, 4)}});
        QVERIFY(doc);
        QStringList keys;
        for (const LayerKind &layer : doc->layerOrder())
            keys << layer.key();
        QCOMPARE(keys.join(' '), order);
    }

    void bezelNeedsTheVideoElement()
    {
        // A Video.png alone, without a <video> element, gives neither the bezel layer nor any
        // other.
        auto doc = openWith({{"Theme.xml", "<Theme/>"}, {"Video.png", imageBytes(4, 4)}});
        QVERIFY(doc);
        QVERIFY(!doc->hasLayer(LayerKind::of(LayerKind::overlay)));
        QVERIFY(doc->layerOrder().isEmpty());
    }

    // Checks defaults, fallbacks and resizing. Video sizes are written as attributes, while
    // artwork resizing only records a pending scale of the picture.
    void geometry()
    {
        auto doc = openWith({{"Theme.xml", "<Theme><video/><artwork1 x=\"abc\" y=\"1e400\"/>"
                                           "<artwork2 x=\"nan\" y=\"-inf\" r=\"inf\"/></Theme>"},
                             {"Artwork1.png", imageBytes(400, 100)}});
        QVERIFY(doc);
        const LayerKind video = LayerKind::of(LayerKind::video);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        const LayerKind a2 = LayerKind::artworkLayer(2);
        // With an empty <video/>, the video window is 360 × 480 centred on (512, 384).
        QCOMPARE(doc->size(video), QSizeF(360, 480));
        QCOMPARE(doc->center(video), QPointF(512, 384));
        // Text that is no number, and numbers that are not finite, fall back to the defaults.
        QCOMPARE(doc->center(a1), QPointF(512, 384));
        QCOMPARE(doc->center(a2), QPointF(512, 384));
        QCOMPARE(doc->attribute("x", a1), "abc");
        // An artwork's size comes from its picture, 400 × 100 here. artwork2 has no picture, so it
        // gets 200 × 200.
        QCOMPARE(doc->size(a1), QSizeF(400, 100));
        QCOMPARE(doc->size(a2), QSizeF(200, 200)); // no file

        // A 3 × 3 request is written as 8 for both sides, as the expected values show.
        doc->setSize(QSizeF(3, 3), video);
        QCOMPARE(doc->attribute("w", video), "8");
        QCOMPARE(doc->attribute("h", video), "8");
        doc->setCenter(QPointF(100.5, 200), a1);
        // 100.5 goes through numberText and becomes "100.50", while 200 becomes "200".
        QCOMPARE(doc->attribute("x", a1), "100.50");
        QCOMPARE(doc->attribute("y", a1), "200");

        QSignalSpy scales(doc.get(), &ThemeDocument::pendingScaleChanged);
        // A width of 100 on the 400-wide picture gives scale 100 / 400 = 0.25. The height follows
        // the aspect, 100 × 0.25 = 25, and the requested height of 1 is ignored.
        doc->setSize(QSizeF(100, 1), a1);
        QCOMPARE(doc->pendingScale().value("artwork1"), 0.25);
        QCOMPARE(doc->size(a1), QSizeF(100, 25));
        // A width of 10 would be 10 / 400 = 0.025, but the scale kept is 0.05, as the check shows.
        doc->setSize(QSizeF(10, 1), a1);
        QCOMPARE(doc->pendingScale().value("artwork1"), 0.05);
        // A NaN width leaves the scale at 0.05.
        doc->setSize(QSizeF(std::numeric_limits<double>::quiet_NaN(), 1), a1);
        QCOMPARE(doc->pendingScale().value("artwork1"), 0.05);
        // artwork2 has no file, so its 200 default width gives 100 / 200 = 0.5.
        doc->setSize(QSizeF(100, 1), a2);
        QCOMPARE(doc->pendingScale().value("artwork2"), 0.5);
        // All four setSize calls on artwork, the NaN one included, emitted the signal.
        QCOMPARE(scales.count(), 4);
        // Artwork size lives only in the pending scale, never in a w attribute.
        QVERIFY(doc->elements().value("artwork1").attrs.value("w").isEmpty());
    }

    void bezelFollowsTheVideoElement()
    {
        auto doc = openWith({{"Theme.xml", "<Theme><video x=\"600\" r=\"5\"/></Theme>"},
                             {"Video.png", imageBytes(40, 20)}});
        QVERIFY(doc);
        const LayerKind overlay = LayerKind::of(LayerKind::overlay);
        const LayerKind video = LayerKind::of(LayerKind::video);
        // The bezel's position is stored as offsets from the video centre. With video at x 600 and
        // the default y 384, the point (650, 400) gives offsets 50 and 16.
        doc->setCenter(QPointF(650, 400), overlay);
        QCOMPARE(doc->attribute("overlayoffsetx", overlay), "50");
        QCOMPARE(doc->attribute("overlayoffsety", overlay), "16");
        QCOMPARE(doc->center(video), QPointF(600, 384));
        QCOMPARE(doc->center(overlay), QPointF(650, 400));
        // The bezel has no rotation of its own: r set on it lands on the video element.
        doc->setAttribute("r", "90", overlay);
        QCOMPARE(doc->attribute("r", video), "90");
        QCOMPARE(doc->attribute("X", video), "600");
        // Background and particle have no attributes.
        doc->setAttribute("x", "1", LayerKind::of(LayerKind::background));
        QCOMPARE(doc->attribute("x", LayerKind::of(LayerKind::background)), QString());
        QCOMPARE(doc->elements().size(), 1);
    }

    void hitTest_data()
    {
        QTest::addColumn<QString>("turn"); // artwork2's r
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("layer");
        // Artwork 1 (100 x 50) stands upright at (100, 100); artwork 2 (200 x 20) is centred on
        // (500, 300) and turned clockwise by r. The points on artwork 2 lie 80 units along its
        // long side, once as the turned layer lies and once mirrored, where the same turn the
        // other way would put it.
        const auto along = [](double degrees, double units) {
            const double a = qDegreesToRadians(degrees);
            return QPointF(500 + units * std::cos(a), 300 + units * std::sin(a));
        };
        // artwork1 covers x 50 to 150 and y 75 to 125, so (149, 124) is just inside and (100, 130)
        // is just below it.
        QTest::newRow("upright layer, centre") << "90" << QPointF(100, 100) << "artwork1";
        QTest::newRow("upright layer, near its corner") << "90" << QPointF(149, 124) << "artwork1";
        QTest::newRow("below the upright layer") << "90" << QPointF(100, 130) << "background";
        QTest::newRow("off the stage") << "90" << QPointF(-5, 0) << "none";
        // After a quarter turn the 200-long side runs vertically, half of it 100, so a point 90
        // below the centre, (500, 390), is on it.
        QTest::newRow("quarter turn, along the turned side") << "90" << along(90, 90) << "artwork2";
        // (590, 300) lies on the long side before it is turned, and is off it afterwards.
        QTest::newRow("quarter turn, where the side lay")
            << "90" << QPointF(590, 300) << "background";
        QTest::newRow("30, along the turned side") << "30" << along(30, 80) << "artwork2";
        QTest::newRow("30, turned the other way") << "30" << along(-30, 80) << "background";
        QTest::newRow("120, along the turned side") << "120" << along(120, 80) << "artwork2";
        QTest::newRow("120, turned the other way") << "120" << along(-120, 80) << "background";
        // With r = -30 the layer turns anticlockwise, so the -30° point is on it and the +30°
        // point is not.
        QTest::newRow("-30 turns anticlockwise") << "-30" << along(-30, 80) << "artwork2";
        QTest::newRow("-30, turned the other way") << "-30" << along(30, 80) << "background";
    }
    void hitTest()
    {
        QFETCH(QString, turn);
        QFETCH(QPointF, point);
        QFETCH(QString, layer);
        // The background picture is only 8 × 8, yet points outside the artwork count as
        // background, while a point off the stage counts as no layer.
        auto doc = openWith({{"Theme.xml", "<Theme><artwork1 x=\"100\" y=\"100\"/><artwork2 "
                                           "x=\"500\" y=\"300\" r=\"" +
                                               turn.toUtf8() + "\"/></Theme>"},
                             {"Background.png", imageBytes(8, 8)},
                             {"Artwork1.png", imageBytes(100, 50)},
                             {"Artwork2.png", imageBytes(200, 20)}});
        QVERIFY(doc);
        const auto found = doc->layerAt(point);
        QCOMPARE(found ? found->key() : QStringLiteral("none"), layer);
    }

    void replaceImage_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("JPEG is converted") << "pic.jpg" << true;
        QTest::newRow("pic.PNG is copied byte for byte") << "pic.PNG" << true;
        QTest::newRow("unreadable file keeps the layer") << "broken.png" << false;
        QTest::newRow("missing file keeps the layer") << "missing.png" << false;
        // The FIFO row checks that choosing a named pipe fails without the reader waiting on it.
        QTest::newRow("a FIFO keeps the layer and never blocks") << "fifo.png" << false;
        QTest::newRow("the layer's own file") << "<own>" << true;
    }
    void replaceImage()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, replaced);
        const QByteArray oldPng = imageBytes(30, 10, "PNG", Qt::blue);
        // The package holds artwork2 as a mixed-case PNG, with an swf of the same base name, and
        // Artwork20.png, whose name starts with the same text.
        auto doc = openWith({{"Theme.xml", "<Theme/>"},
                             {"artwork2.PNG", oldPng},
                             {"artwork2.swf", "FWS"},
                             {"Artwork20.png", oldPng}});
        QVERIFY(doc);
        const LayerKind a2 = LayerKind::artworkLayer(2);
        // 15 on the 30-wide picture sets a pending scale of 0.5, which a failed replacement must
        // leave alone.
        doc->setSize(QSizeF(15, 5), a2);
        QTemporaryDir pick;
        QByteArray chosenBytes;
        QString path = pick.path() + "/" + chosen;
        if (chosen == "pic.jpg")
            chosenBytes = imageBytes(12, 7, "JPEG");
        else if (chosen == "pic.PNG")
            chosenBytes = imageBytes(12, 7, "PNG", Qt::green) + "trailing bytes kept";
        else if (chosen == "broken.png")
            chosenBytes = "\x89PNG not really";
        else if (chosen == "<own>")
            path = doc->layerFileURL(a2);
        std::optional<zephyrola::test::FifoRelease> fifo;
        if (chosen == "fifo.png") {
            // A reader that waits on the FIFO would get a picture it must never take.
            fifo.emplace(path, imageBytes(12, 7, "PNG", Qt::green));
            QVERIFY(fifo->made());
        }
        if (!chosenBytes.isEmpty())
            QVERIFY(writeBytes(path, chosenBytes));
        // The revision is taken just before the call, so any change from replaceImage alone shows
        // up against it.
        const int revision = doc->revision();

        QCOMPARE(doc->replaceImage(a2, path), replaced);

        const QString dest = doc->workDir() + "/Artwork2.png";
        // A failed replacement changes nothing: the old files, the revision, the missing element
        // and the pending scale all stay as they were.
        if (!replaced) {
            QCOMPARE(readBytes(doc->workDir() + "/artwork2.PNG"), oldPng);
            QVERIFY(QFileInfo::exists(doc->workDir() + "/artwork2.swf"));
            QCOMPARE(doc->revision(), revision);
            QVERIFY(!doc->elements().contains("artwork2"));
            QCOMPARE(doc->pendingScale().value("artwork2"), 0.5);
            return;
        }
        QStringList files = QDir(doc->workDir()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        // The success path drops both artwork2 files and writes Artwork2.png, while Artwork20.png
        // survives, so only the exact base name is matched.
        QCOMPARE(files, QStringList({"Artwork2.png", "Artwork20.png", "Theme.xml"}));
        const QByteArray written = readBytes(dest);
        // A PNG is copied byte for byte, trailing bytes included. Other formats are converted, so
        // the JPEG comes out as a 12 × 7 PNG.
        if (chosen == "pic.PNG")
            QCOMPARE(written, chosenBytes);
        else if (chosen == "<own>")
            QCOMPARE(written, oldPng);
        else {
            QVERIFY(written.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(written).size(), QSize(12, 7));
        }
        // A replacement counts as one revision, and resets the pending scale to 1.0, since the new
        // picture has its own size.
        QCOMPARE(doc->revision(), revision + 1);
        QCOMPARE(doc->pendingScale().value("artwork2"), 1.0);
        // Replacing an artwork without an element gives it an element with these six default
        // attributes.
        const QHash<QString, QString> defaults = {{"x", "512"},      {"y", "384"},
                                                  {"type", "none"},  {"time", "1"},
                                                  {"start", "none"}, {"rest", "none"}};
        QCOMPARE(doc->elements().value("artwork2").attrs, defaults);
        QCOMPARE(doc->size(a2), QSizeF(chosen == "<own>" ? QSize(30, 10) : QSize(12, 7)));
    }

    void replacingTheBezelAddsTheVideoWindow()
    {
        auto doc = openWith({{"Theme.xml", "<Theme/>"}});
        QVERIFY(doc);
        QTemporaryDir pick;
        QVERIFY(writeBytes(pick.path() + "/b.png", imageBytes(5, 5)));
        // A bezel needs the video element, so giving it a picture also adds the video element,
        // with seven attributes and type "grow".
        QVERIFY(doc->replaceImage(LayerKind::of(LayerKind::overlay), pick.path() + "/b.png"));
        QCOMPARE(doc->elements().value("video").attrs.value("type"), "grow");
        QCOMPARE(doc->elements().value("video").attrs.size(), 7);
        QVERIFY(doc->hasLayer(LayerKind::of(LayerKind::video)));
        QVERIFY(doc->hasLayer(LayerKind::of(LayerKind::overlay)));
        // The video window has no picture of its own, so replaceImage refuses it.
        QVERIFY(!doc->replaceImage(LayerKind::of(LayerKind::video), pick.path() + "/b.png"));
    }

    void deleteLayers()
    {
        auto doc = openWith({{"Theme.xml", "<Theme><video x=\"1\"/><artwork1 x=\"2\"/></Theme>"},
                             {"Video.png", imageBytes(4, 4)},
                             {"video.swf", "x"},
                             {"Artwork1.png", imageBytes(4, 4)},
                             {"Artwork1.png.bak", "x"},
                             {"artwork1/inner.txt", "x"}});
        QVERIFY(doc);
        // Deleting the bezel removes its picture and the video.swf beside it, yet keeps the video
        // element.
        doc->deleteLayer(LayerKind::of(LayerKind::overlay));
        QVERIFY(doc->elements().contains("video"));
        QVERIFY(!QFileInfo::exists(doc->workDir() + "/Video.png"));
        QVERIFY(!QFileInfo::exists(doc->workDir() + "/video.swf"));
        // Deleting an artwork removes its element, its picture and the folder named after it, but
        // not Artwork1.png.bak, whose base name differs.
        doc->deleteLayer(LayerKind::artworkLayer(1));
        QVERIFY(!doc->elements().contains("artwork1"));
        QVERIFY(!QFileInfo::exists(doc->workDir() + "/artwork1"));
        QVERIFY(QFileInfo::exists(doc->workDir() + "/Artwork1.png.bak"));
        doc->deleteLayer(LayerKind::of(LayerKind::video));
        QVERIFY(doc->elements().isEmpty());
        const int revision = doc->revision();
        // addVideo changes the revision only when it adds the element: the second call finds the
        // video and does nothing.
        doc->addVideo();
        QCOMPARE(doc->revision(), revision + 1);
        doc->addVideo();
        QCOMPARE(doc->revision(), revision + 1);
    }

    void resample_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QSize>("written");
        // 301 × 0.5 = 150.5 is written as 151, while 100 × 0.5 gives 50.
        QTest::newRow("half of 301 x 100") << 0.5 << QSize(151, 50);
        QTest::newRow("double") << 2.0 << QSize(602, 200);
        // A factor within a thousandth of 1 writes nothing: the bytes and the revision stay the
        // same.
        QTest::newRow("within a thousandth of 1: untouched") << 1.0005 << QSize();
    }
    void resample()
    {
        QFETCH(double, factor);
        QFETCH(QSize, written);
        const QByteArray original = imageBytes(301, 100);
        auto doc = openWith({{"Theme.xml", "<Theme/>"}, {"artwork1.png", original}});
        QVERIFY(doc);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        // Only the width steers an artwork's scale, so the height passed is 1.
        doc->setSize(QSizeF(301 * factor, 1), a1);
        QCOMPARE(doc->size(a1).width(), 301 * factor);
        const int revision = doc->revision();
        // Applying writes every pending scale into its picture file and empties the list.
        doc->applyPendingScales();
        QVERIFY(doc->pendingScale().isEmpty());
        const QString path = doc->workDir() + "/artwork1.png";
        if (!written.isValid()) {
            QCOMPARE(readBytes(path), original);
            QCOMPARE(doc->revision(), revision);
            return;
        }
        QCOMPARE(QImageReader(path).size(), written);
        // Sizes are read again after the file changed.
        QCOMPARE(doc->size(a1), QSizeF(written));
        QVERIFY(doc->revision() > revision);
        // Only Theme.xml and artwork1.png remain, hidden files included, so resampling leaves no
        // temporary file.
        QVERIFY(QDir(doc->workDir()).entryList(QDir::Hidden | QDir::Files).size() == 2);
    }

    void resampledEdges()
    {
        const QImage image(10, 10, QImage::Format_ARGB32);
        // The size is rounded to whole pixels: 0.4 rounds to 0, and NaN or a huge width cannot
        // become a size, so each gives a null image.
        QVERIFY(ThemeDocument::resampled(image, QSizeF(0.4, 5)).isNull());
        QVERIFY(ThemeDocument::resampled(image, QSizeF(std::nan(""), 5)).isNull());
        QVERIFY(ThemeDocument::resampled(image, QSizeF(1e300, 5)).isNull());
        // 2.5 and 1.5 round up to 3 and 2.
        QCOMPARE(ThemeDocument::resampled(image, QSizeF(2.5, 1.5)).size(), QSize(3, 2));
    }

    void engineReadsTheSavedTheme()
    {
        QString zip;
        // The upper-case X checks that setCenter changes the existing attribute, which the
        // reopened document reads back as "x".
        auto doc = openWith({{"Theme.xml", "<Theme><artwork1 X=\"10\" y=\"20\" type=\"fade\"/>"
                                           "<sound file=\"s.mp3\"/></Theme>"},
                             {"Artwork1.png", imageBytes(40, 40)},
                             {"Background.png", imageBytes(8, 8)}},
                            &zip, "Round");
        QVERIFY(doc);
        // The engine's loader reads the same themes folders as the documents, so it loads the
        // package the document repacks.
        ThemeLoader themes; // on the user's folders (of the test's home), as the documents
        // Loading before the edits fills the loader's cache, which is why the cache is cleared
        // after the repack.
        const auto before = themes.load(doc->system(), "Round", QString());
        QVERIFY(before);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        doc->setCenter(QPointF(100, 200.25), a1);
        doc->setAttribute("type", "zoom out", a1);
        doc->setSize(QSizeF(20, 20), a1);
        doc->applyPendingScales();
        QVERIFY(doc->writeXML());
        QVERIFY(doc->repackZip());
        themes.invalidateCache(doc->system(), "Round");

        const auto theme = themes.load(doc->system(), "Round", QString());
        QVERIFY(theme);
        QCOMPARE(theme->layers.size(), 2);
        // The layers are the background and artwork1, in that order, so artwork1 is at index 1.
        const ThemeLayer &layer = theme->layers.at(1);
        QCOMPARE(layer.x, 100.0);
        QCOMPARE(layer.y, 200.25);
        QCOMPARE(layer.anim.type, "zoom out");
        // The 40 × 40 picture, set to 20 wide, was resampled into the file the engine reads.
        QCOMPARE(QImageReader(layer.file).size(), QSize(20, 20));

        // Reopened, the document holds what was saved, the unknown element included.
        auto again = ThemeDocument::open(doc->system(), "Round", zip, &testPictures());
        QVERIFY(again);
        QCOMPARE(again->attribute("x", a1), "100");
        QCOMPARE(again->attribute("y", a1), "200.25");
        // The sound element is kept as it was written, as a single entry in the other elements.
        QCOMPARE(again->otherElements(), QStringList{"<sound file=\"s.mp3\"/>"});
    }

    void queriesReadHeadersOncePerRevision()
    {
        auto doc = openWith({{"Theme.xml", "<Theme/>"}, {"Artwork1.png", imageBytes(64, 32)}});
        QVERIFY(doc);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        // The first size query reads the picture header, and later queries reuse it until the
        // revision changes.
        QCOMPARE(doc->size(a1), QSizeF(64, 32));
        // A change behind the document's back is not seen until its files change.
        QVERIFY(writeBytes(doc->workDir() + "/Artwork1.png", imageBytes(10, 10)));
        QCOMPARE(doc->size(a1), QSizeF(64, 32));
        // addVideo raises the revision, which makes the next size query read the header again.
        doc->addVideo();
        QCOMPARE(doc->size(a1), QSizeF(10, 10));
    }
};

// Expands to the main function that runs the ThemeDocumentTest slots. The moc include below
// provides the Q_OBJECT code this file defines.
ZEPHYROLA_TEST_MAIN(ThemeDocumentTest)
#include "tst_themedocument.moc"
