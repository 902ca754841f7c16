#include "TestMain.h"
#include "ThemeLoader.h"
#include "ZipInspector.h"

#include <QDir>
#include <QRegularExpression>

#include <QFile>
#include <QTemporaryDir>

using namespace zephyrola;

namespace {

struct Entry
{
    QByteArray name;
    QByteArray data;
    quint32 mode = 0100644; // Unix file type and permissions
    quint16 flags = 0;
    QByteArray extra;
    qint64 declaredSize = -1; // the unpacked size the directory claims; -1: the real one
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

// A stored (uncompressed) zip archive written byte by byte, so the test can say exactly what
// each entry claims to be.
QByteArray makeZip(const QList<Entry> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const Entry &e : entries) {
        const quint32 offset = quint32(out.size());
        const quint32 size = quint32(e.data.size());
        const quint32 declared = e.declaredSize < 0 ? size : quint32(e.declaredSize);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, 0);
        put32(out, 0);
        put32(out, 0); // CRC: not checked by the inspector
        put32(out, size);
        put32(out, declared);
        put16(out, quint16(e.name.size()));
        put16(out, quint16(e.extra.size()));
        out += e.name + e.extra + e.data;

        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 20); // made on Unix
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, 0);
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
    put16(out, 0);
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
        QVERIFY(!ThemeLoader::load(system, "bad", QString()));
        const QString cache = ThemeLoader::options().cacheRoot;
        QVERIFY(!QFileInfo::exists(ThemeLoader::cacheFolder(system, "bad")));
        QVERIFY(QDir(cache).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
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
