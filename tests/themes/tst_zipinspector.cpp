#include "TestMain.h"
#include "ThemeTestSupport.h"
#include "themes/ThemeLoader.h"
#include "themes/ZipInspector.h"

#include <QDir>
#include <QRegularExpression>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

struct Entry
{
    QByteArray name;
    QByteArray data;
    quint32 mode = 0100644; // Unix file type and permissions
    quint16 flags = 0;
    QByteArray extra;
    qint64 declaredSize = -1; // the unpacked size the directory claims; -1: the real one
    bool deflated = false;
    quint8 host = 3; // the system the entry was made on: 3 Unix, 16 BeOS
};

void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Raw deflate data: qCompress() gives a 4-byte length, a 2-byte zlib header, the data and a 4-byte
// checksum.
QByteArray deflate(const QByteArray &data)
{
    const QByteArray wrapped = qCompress(data, 9);
    return wrapped.mid(6, wrapped.size() - 10);
}

// A zip archive written byte by byte, so the test can say exactly what each entry claims to be.
// Without `rightChecksums` every CRC is 0, which unzip refuses.
QByteArray makeZip(const QList<Entry> &entries, bool rightChecksums = false,
                   const QByteArray &comment = {})
{
    QByteArray out;
    QByteArray directory;
    for (const Entry &e : entries) {
        const quint32 offset = quint32(out.size());
        const QByteArray stored = e.deflated ? deflate(e.data) : e.data;
        const quint32 size = quint32(stored.size());
        const quint32 declared =
            e.declaredSize < 0 ? quint32(e.data.size()) : quint32(e.declaredSize);
        const quint16 method = e.deflated ? 8 : 0;
        const quint32 crc = rightChecksums ? crc32(e.data) : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put32(out, 0);
        put32(out, crc);
        put32(out, size);
        put32(out, declared);
        put16(out, quint16(e.name.size()));
        put16(out, quint16(e.extra.size()));
        out += e.name + e.extra + stored;

        put32(directory, 0x02014b50);
        put16(directory, quint16(e.host << 8) | 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, declared);
        put16(directory, quint16(e.name.size()));
        put16(directory, quint16(e.extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.mode << 16);
        put32(directory, offset);
        directory += e.name + e.extra;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, quint16(comment.size()));
    out += comment;
    return out;
}

QByteArray unicodePath(const QByteArray &name)
{
    QByteArray extra;
    put16(extra, 0x7075);
    put16(extra, quint16(5 + name.size()));
    extra.append(char(1));
    put32(extra, 0);
    return extra + name;
}

const Entry kTheme{"Theme.xml", "<Theme/>"};

} // namespace

class TestZipInspector : public QObject
{
    Q_OBJECT

    // On the user's folders (of the test's private home).
    ThemeLoader m_loader;

private slots:
    void entries_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("problem"); // empty: accepted
        QTest::newRow("plain files and a folder")
            << QList<Entry>{kTheme, {"Sub/", "", 040755}, {"Sub/a.png", "png"}} << "";
        QTest::newRow("dots inside names are fine")
            << QList<Entry>{kTheme, {"a..b/..c.png", "x"}, {"./x.png", "x"}} << "";
        QTest::newRow("absolute name") << QList<Entry>{kTheme, {"/etc/evil", "x"}} << "unsafe name";
        QTest::newRow("parent folder")
            << QList<Entry>{kTheme, {"a/../../evil", "x"}} << "unsafe name";
        QTest::newRow("backslash parent")
            << QList<Entry>{kTheme, {"a\\..\\..\\evil", "x"}} << "unsafe name";
        QTest::newRow("leading backslash")
            << QList<Entry>{kTheme, {"\\evil", "x"}} << "unsafe name";
        QTest::newRow("drive letter") << QList<Entry>{kTheme, {"C:evil", "x"}} << "unsafe name";
        QTest::newRow("empty name") << QList<Entry>{kTheme, {"", "x"}} << "unsafe name";
        QTest::newRow("harmless name, escaping Unicode name")
            << QList<Entry>{kTheme, {"ok.png", "x", 0100644, 0, unicodePath("../../evil.png")}}
            << "unsafe Unicode name";
        QTest::newRow("symbolic link")
            << QList<Entry>{kTheme, {"link", "/etc", 0120777}} << "symbolic link";
        QTest::newRow("encrypted entry")
            << QList<Entry>{kTheme, {"a.png", "x", 0100644, 1}} << "encrypted";
        QTest::newRow("declared size beyond the cap")
            << QList<Entry>{kTheme, {"a.png", "x", 0100644, 0, {}, 2000000}} << "over the limit";
        QTest::newRow("sizes adding up beyond the cap")
            << QList<Entry>{kTheme,
                            {"a.png", "x", 0100644, 0, {}, 600000},
                            {"b.png", "x", 0100644, 0, {}, 600000}}
            << "over the limit";
    }
    void entries()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QFile file(dir.path() + "/p.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makeZip(entries));
        file.close();
        const ZipInspector result = ZipInspector::inspect(file.fileName(), 1000000, 100);
        QCOMPARE(result.ok, problem.isEmpty());
        if (!problem.isEmpty())
            QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
        else
            QCOMPARE(result.entries, entries.size());
    }

    void entryCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ok");
        QTest::newRow("at the cap") << 20 << true;
        QTest::newRow("over the cap") << 21 << false;
    }
    void entryCount()
    {
        QFETCH(int, count);
        QList<Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.append({QByteArray::number(i) + ".png", "x"});
        QTemporaryDir dir;
        QFile file(dir.path() + "/p.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makeZip(entries));
        file.close();
        QTEST(ZipInspector::inspect(file.fileName(), 1000000, 20).ok, "ok");
    }

    // An archive that passes inspection but that unzip cannot unpack (every checksum is wrong)
    // gives no theme and leaves no private folder behind.
    void unpackingFailsAfterInspection()
    {
        const QString system = QStringLiteral("Checksums");
        const QString themes = QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes";
        QVERIFY(QDir().mkpath(themes));
        QFile file(themes + "/bad.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makeZip({{"Theme.xml", "<Theme><artwork1/></Theme>"}, {"artwork1.png", "x"}}));
        file.close();
        QVERIFY(ZipInspector::inspect(file.fileName(), 1000000, 100).ok);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QVERIFY(!m_loader.load(system, "bad", QString()));
        const QString cache = m_loader.options().cacheRoot;
        QVERIFY(!QFileInfo::exists(m_loader.cacheFolder(system, "bad")));
        QVERIFY(QDir(cache).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // An archive may end in a comment of up to 65535 bytes after its end record.
    void archiveComment_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::newRow("no comment") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("a line") << QByteArray("Made for the cabinet in the hall.");
        QTest::newRow("longest there is") << QByteArray(65535, 'c');
    }
    void archiveComment()
    {
        QFETCH(QByteArray, comment);
        QTemporaryDir dir;
        QFile file(dir.path() + "/p.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makeZip({kTheme, {"a.png", "x"}}, true, comment));
        file.close();
        const ZipInspector result = ZipInspector::inspect(file.fileName(), 1000000, 100);
        QVERIFY2(result.ok, qPrintable(result.problem));
        QCOMPARE(result.entries, 2);

        // The real zip writes the comment it reads from its input.
        const QString real = dir.path() + "/real.zip";
        QVERIFY(writeFile(dir.path() + "/src/Theme.xml", "<Theme/>"));
        QVERIFY(zipFolder(dir.path() + "/src", real));
        if (!comment.isEmpty()) {
            QProcess zip;
            zip.start("zip", {"-q", "-z", real});
            QVERIFY(zip.waitForStarted(30000));
            zip.write(comment);
            zip.closeWriteChannel();
            QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
            QFile written(real);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY(written.readAll().endsWith(comment.left(100).right(10)));
        }
        const ZipInspector fromZip = ZipInspector::inspect(real, 1000000, 100);
        QVERIFY2(fromZip.ok, qPrintable(fromZip.problem));
        QCOMPARE(fromZip.entries, 1);
    }

    // Packages the inspection lets through whose unpacked files still break the rules: the check
    // of what unzip wrote refuses them and nothing is left behind. The honest row shows the same
    // kind of package loads when it keeps the rules.
    void checkedAfterUnpacking_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("inspected"); // the directory check alone lets it through
        const Entry background{"Background.png", pngBytes(), 0100644, 0, {}, -1, true};
        QTest::newRow("honest package")
            << QList<Entry>{kTheme,
                            background,
                            {"big.bin", QByteArray(200000, 0), 0100644, 0, {}, -1, true}}
            << true << true;
        // 600 kB of zeros deflate to under a kilobyte; the headers claim 10 bytes each. Each file
        // stays under the cap (unzip may write no larger file), the three together do not.
        QList<Entry> liars{kTheme, background};
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            liars.append({name, QByteArray(600000, 0), 0100644, 0, {}, 10, true});
        QTest::newRow("entries lie about their sizes") << liars << false << true;
        // Six entries in the directory; unzip adds the folders each path runs through.
        QList<Entry> deep{kTheme, background};
        for (int i = 0; i < 4; ++i)
            deep.append(
                {QByteArray("d%1/e/f/g/h/file.png").replace("%1", QByteArray::number(i)), "x"});
        QTest::newRow("folders unzip adds go over the entry cap") << deep << false << true;
        // Made on BeOS: unzip still makes a symbolic link of it (to a file inside, so a missing
        // check would read the link's target, never a file outside). The directory check now
        // refuses a link whatever the host, before anything is unpacked.
        QTest::newRow("link made on another system")
            << QList<Entry>{kTheme,
                            background,
                            {"link", "Theme.xml", 0120777, 0, {}, -1, false, 16}}
            << false << false;
    }
    void checkedAfterUnpacking()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, accepted);
        const QString system = QStringLiteral("Unpacked %1").arg(QTest::currentDataTag());
        const QString themes = QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes";
        QVERIFY(QDir().mkpath(themes));
        QFile file(themes + "/p.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makeZip(entries, true));
        file.close();

        ThemeLoader::Options options = m_loader.options();
        options.maxUnpackedBytes = 1000000;
        options.maxEntries = 20;
        ThemeLoader loader(options);
        const ZipInspector inspection =
            ZipInspector::inspect(file.fileName(), options.maxUnpackedBytes, options.maxEntries);
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        const auto theme = loader.load(system, "p", QString());

        // Only the checks while unpacking can have refused it.
        QFETCH(bool, inspected);
        QVERIFY2(inspection.ok == inspected, qPrintable(inspection.problem));
        QCOMPARE(theme.has_value(), accepted);
        const QString folder = m_loader.cacheFolder(system, "p");
        QCOMPARE(QFileInfo::exists(folder), accepted);
        const QString cache = m_loader.options().cacheRoot;
        QVERIFY(QDir(cache).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
        if (accepted)
            QCOMPARE(QFileInfo(folder + "/big.bin").size(), 200000);
    }

    void damagedDirectory_data()
    {
        QTest::addColumn<int>("cut"); // bytes removed from the start of the central directory
        QTest::newRow("directory shifted") << 3;
        QTest::newRow("directory gone") << 60;
    }
    void damagedDirectory()
    {
        QFETCH(int, cut);
        QByteArray bytes = makeZip({kTheme, {"a.png", "x"}});
        const int directory = bytes.indexOf("PK\x01\x02");
        bytes.remove(directory, cut);
        QTemporaryDir dir;
        QFile file(dir.path() + "/p.zip");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(!ZipInspector::inspect(file.fileName(), 1000000, 100).ok);
    }
};

ZEPHYROLA_TEST_MAIN(TestZipInspector)
#include "tst_zipinspector.moc"
