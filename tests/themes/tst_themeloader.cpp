#include "TestMain.h"
#include "ThemeTestSupport.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemeLoader.h"
#include "themes/ZipInspector.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <stdexcept>
#include <utime.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

const QByteArray kFullXml = R"(<Theme>
  <video x="500" y="300" w="320" h="240" r="2" bsize="4" bcolor="0xFF0000" bsize2="2" bcolor2="255"
         bshape="round" overlayoffsetx="5" overlayoffsety="-6" type="fade" time="0.5"/>
  <artwork1 x="100" y="110" r="-3" type="grow" start="left" rest="hover"/>
  <artwork2 x="200" y="210"/>
  <artwork3 x="300" y="310"/>
  <artwork4 x="400" y="410"/>
</Theme>)";

QString kindText(const ThemeLayer &layer)
{
    const QString name = QFileInfo(layer.file).fileName();
    switch (layer.kind) {
    case ThemeLayer::Background:
        return QStringLiteral("B:") + name;
    case ThemeLayer::Artwork:
        return QStringLiteral("A:") + name;
    case ThemeLayer::ArtworkVideo:
        return QStringLiteral("C:") + name;
    case ThemeLayer::Video:
        return QStringLiteral("V");
    }
    return {};
}

QString describe(const std::optional<HSTheme> &theme)
{
    if (!theme)
        return QStringLiteral("none");
    QStringList parts;
    for (const ThemeLayer &layer : theme->layers)
        parts << kindText(layer);
    return parts.join(QLatin1Char(' '));
}

QList<QUuid> ids(const std::optional<HSTheme> &theme)
{
    QList<QUuid> list;
    if (theme) {
        for (const ThemeLayer &layer : theme->layers)
            list << layer.id;
    }
    return list;
}

} // namespace

class TestThemeLoader : public QObject
{
    Q_OBJECT

    QString m_library;
    QString m_cache;
    QString m_video; // an existing preview video
    int m_counter = 0;
    // On the user's folders (of the test's private home); a test that wants other options makes a
    // loader of its own.
    ThemeLoader m_loader;

    QString themesFolder(const QString &system) const
    {
        return m_library + QStringLiteral("/Media/") + system + QStringLiteral("/Themes");
    }
    QString uniqueSystem() { return QStringLiteral("System %1").arg(++m_counter); }

    // Builds a package with the real zip from file names: pictures get a real PNG, clips some
    // bytes, theme XML files `xml`, anything else a line of text.
    bool makePackage(const QString &zipPath, const QStringList &files, const QByteArray &xml)
    {
        QTemporaryDir source;
        for (const QString &file : files) {
            const QString lower = file.toLower();
            QByteArray bytes = "text\n";
            if (lower.endsWith(QStringLiteral("theme.xml")))
                bytes = xml;
            else if (lower.endsWith(QStringLiteral(".png")))
                bytes = pngBytes();
            else if (lower.endsWith(QStringLiteral(".mp4")) ||
                     lower.endsWith(QStringLiteral(".mov")) ||
                     lower.endsWith(QStringLiteral(".m4v")))
                bytes = "not really a clip";
            if (!writeFile(source.path() + QLatin1Char('/') + file, bytes))
                return false;
        }
        return zipFolder(source.path(), zipPath);
    }

private slots:
    void initTestCase()
    {
        m_library = QDir::homePath() + QStringLiteral("/Zephyrola");
        m_cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                  QStringLiteral("/ZephyrolaThemes");
        QCOMPARE(m_loader.options().libraryRoot, m_library);
        QCOMPARE(m_loader.options().cacheRoot, m_cache);
        QVERIFY(m_cache.startsWith(QDir::homePath()));
        m_video = QDir::homePath() + QStringLiteral("/preview.mp4");
        QVERIFY(writeFile(m_video, "video"));
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty());
    }

    // Private folders of a run that ended mid-way are removed by the next run's first unpacking,
    // however recent; one whose process still runs (here process 1, always alive) stays.
    void leftoversOfAnEndedRun()
    {
        QVERIFY(writeFile(m_cache + "/.old-1234/Background.png", "x"));
        QVERIFY(writeFile(m_cache + "/.unpack-stale/Theme.xml", "x"));
        QVERIFY(writeFile(m_cache + "/.unpack-2147483646-recent/Theme.xml", "x"));
        QVERIFY(writeFile(m_cache + "/.unpack-1-running/Theme.xml", "x"));
        QVERIFY(writeFile(m_cache + "/Kept-theme/Theme.xml", "x"));
        const qint64 threeDaysAgo = QDateTime::currentSecsSinceEpoch() - 3 * 86400;
        const utimbuf times{time_t(threeDaysAgo), time_t(threeDaysAgo)};
        QCOMPARE(::utime(QFile::encodeName(m_cache + "/.unpack-stale").constData(), &times), 0);
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/x.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        QVERIFY(m_loader.load(system, "x", QString()));
        QVERIFY(!QFileInfo::exists(m_cache + "/.old-1234"));
        QVERIFY(!QFileInfo::exists(m_cache + "/.unpack-stale"));
        QVERIFY(!QFileInfo::exists(m_cache + "/.unpack-2147483646-recent"));
        QVERIFY(QFileInfo::exists(m_cache + "/.unpack-1-running"));
        QVERIFY(QFileInfo::exists(m_cache + "/Kept-theme/Theme.xml"));
        QDir(m_cache + "/.unpack-1-running").removeRecursively();
    }

    void layers_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("withVideo");
        QTest::addColumn<QString>("expected");

        const QStringList all{"Theme.xml",    "Background.png", "Artwork1.png", "Artwork2.png",
                              "Artwork3.png", "Artwork4.png",   "Video.png"};
        QTest::newRow("flat package") << all << kFullXml << true
                                      << "B:Background.png A:Artwork1.png A:Artwork2.png V "
                                         "A:Video.png A:Artwork3.png A:Artwork4.png";
        QByteArray below = kFullXml;
        below.replace("<video ", "<video below=\"yes\" ");
        QTest::newRow("below puts the window above the background")
            << all << below << true
            << "B:Background.png V A:Video.png A:Artwork1.png A:Artwork2.png A:Artwork3.png "
               "A:Artwork4.png";
        QTest::newRow("below without a preview video")
            << all << below << false
            << "B:Background.png A:Artwork1.png A:Artwork2.png A:Artwork3.png A:Artwork4.png";
        QTest::newRow("no preview video: no window, no bezel")
            << all << kFullXml << false
            << "B:Background.png A:Artwork1.png A:Artwork2.png A:Artwork3.png A:Artwork4.png";
        QTest::newRow("one sub-folder beside __MACOSX")
            << QStringList{"__MACOSX/Mine/._Theme.xml", "__MACOSX/._Mine", "Mine/Theme.xml",
                           "Mine/Background.png", "Mine/Artwork2.png"}
            << kFullXml << false << "B:Background.png A:Artwork2.png";
        QTest::newRow("mixed-case names")
            << QStringList{"THEME.XML", "BackGround.PNG", "artwork1.PNG", "ARTWORK3.png",
                           "VIDEO.Png"}
            << kFullXml << true << "B:BackGround.PNG A:artwork1.PNG V A:VIDEO.Png A:ARTWORK3.png";
        QTest::newRow("clip beats picture")
            << QStringList{"Theme.xml", "Artwork1.png", "Artwork1.mp4"} << kFullXml << false
            << "C:Artwork1.mp4";
        QTest::newRow("clip extension in capitals")
            << QStringList{"Theme.xml", "Artwork2.png", "artwork2.MOV"} << kFullXml << false
            << "C:artwork2.MOV";
        QTest::newRow("element without its file, file without its element")
            << QStringList{"Theme.xml", "Artwork2.png", "Artwork3.png"}
            << QByteArray("<Theme><artwork1 x='1'/><artwork3/></Theme>") << false
            << "A:Artwork3.png";
        QTest::newRow("background alone with no usable element")
            << QStringList{"Theme.xml", "Background.png"} << QByteArray("<Theme><logo/></Theme>")
            << false << "B:Background.png";
        QTest::newRow("no theme xml")
            << QStringList{"Background.png", "Artwork1.png"} << QByteArray() << false << "none";
        QTest::newRow("malformed xml loses even the background")
            << QStringList{"Theme.xml", "Background.png"} << QByteArray("<Theme><video></Theme>")
            << false << "none";
        QTest::newRow("malformed xml after drawable elements")
            << QStringList{"Theme.xml", "Background.png", "Artwork1.png", "Artwork2.png"}
            << QByteArray("<Theme><artwork1 x='100' y='100'/><artwork2/>") << false << "none";
        QTest::newRow("no drawable layer")
            << QStringList{"Theme.xml", "readme.txt"} << kFullXml << false << "none";
        QTest::newRow("only the video window, with video")
            << QStringList{"Theme.xml"} << QByteArray("<Theme><video/></Theme>") << true << "V";
        QTest::newRow("only the video window, without video")
            << QStringList{"Theme.xml"} << QByteArray("<Theme><video/></Theme>") << false << "none";
        QTest::newRow("bezel without video element")
            << QStringList{"Theme.xml", "Video.png", "Artwork1.png"}
            << kFullXml.left(0) + "<Theme><artwork1/></Theme>" << true << "A:Artwork1.png";
        QTest::newRow("particle and artwork5 never drawn")
            << QStringList{"Theme.xml", "Particle.png", "Artwork5.png", "Background.png"}
            << QByteArray("<Theme><artwork5/><particle/></Theme>") << false << "B:Background.png";
    }
    void layers()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, xml);
        QFETCH(bool, withVideo);
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + QStringLiteral("/game.zip"), files, xml));
        const auto theme =
            m_loader.load(system, QStringLiteral("game"), withVideo ? m_video : QString());
        QTEST(describe(theme), "expected");
        if (theme) {
            for (const ThemeLayer &layer : theme->layers)
                QVERIFY2(layer.kind == ThemeLayer::Video ||
                             layer.file.startsWith(m_loader.cacheFolder(system, "game") + '/'),
                         qPrintable(layer.file));
        }
    }

    void geometry()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + QStringLiteral("/pac.zip"),
                            {"Theme.xml", "Background.png", "Artwork1.png", "Video.png"},
                            kFullXml));
        const auto theme = m_loader.load(system, QStringLiteral("pac"), m_video);
        QCOMPARE(describe(theme), "B:Background.png A:Artwork1.png V A:Video.png");
        const ThemeLayer background = theme->layers.at(0);
        QCOMPARE(QList<double>({background.x, background.y, background.w, background.h}),
                 QList<double>({512, 384, 1024, 768}));
        QVERIFY(background.anim.isStatic());
        const ThemeLayer art = theme->layers.at(1);
        QCOMPARE(QList<double>({art.x, art.y, art.w, art.h, art.rotation}),
                 QList<double>({100, 110, 0, 0, -3}));
        QCOMPARE(art.anim.type, "grow");
        QCOMPARE(art.anim.restKind(), 1);
        const ThemeLayer window = theme->layers.at(2);
        QCOMPARE(QList<double>({window.x, window.y, window.w, window.h, window.rotation}),
                 QList<double>({500, 300, 320, 240, 2}));
        QCOMPARE(window.borders, (QList<VideoBorder>{{4, 0xFF0000}, {2, 0xFF}}));
        QVERIFY(window.borderRound);
        QCOMPARE(window.anim.type, "fade");
        QVERIFY(window.file.isEmpty());
        const ThemeLayer bezel = theme->layers.at(3);
        QCOMPARE(QList<double>({bezel.x, bezel.y, bezel.w, bezel.h, bezel.rotation}),
                 QList<double>({505, 294, 0, 0, 2}));
        QVERIFY(bezel.borders.isEmpty());
        QVERIFY(!bezel.borderRound);
        QCOMPARE(bezel.anim, window.anim);
    }

    void videoWindowDefaultSize()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + QStringLiteral("/g.zip"), {"theme.xml"},
                            "<Theme><video x='1' w='bad'/></Theme>"));
        const auto theme = m_loader.load(system, QStringLiteral("g"), m_video);
        QCOMPARE(describe(theme), "V");
        QCOMPARE(theme->layers.first().w, 360.0);
        QCOMPARE(theme->layers.first().h, 480.0);
    }

    void clipSizes_data()
    {
        QTest::addColumn<QStringList>("ffmpegArguments");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("plain clip")
            << QStringList{"-f",   "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3",
                           "-c:v", "mpeg4"}
            << QSizeF(64, 48);
        QTest::newRow("clip turned a quarter")
            << QStringList{"-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90"}
            << QSizeF(48, 64);
        QTest::newRow("no video track")
            << QStringList{"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "aac"}
            << QSizeF(300, 300);
    }
    void clipSizes()
    {
        QFETCH(QStringList, ffmpegArguments);
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString clip = dir.path() + QStringLiteral("/clip.mp4");
        QVERIFY(runIn(dir.path(), QStringLiteral("ffmpeg"),
                      {"-v", "error", "-f", "lavfi", "-i",
                       "testsrc=size=64x48:rate=10:duration=0.3", "-c:v", "mpeg4", "plain.mp4"}));
        QVERIFY(runIn(dir.path(), QStringLiteral("ffmpeg"),
                      QStringList{"-v", "error", "-y"} + ffmpegArguments + QStringList{clip}));
        QTEST(ThemeLayerReader::videoNaturalSize(clip), "size");
        // Through a package: the clip layer takes the clip's size in theme units.
        const QString system = uniqueSystem();
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme><artwork4 x='7'/></Theme>"));
        QVERIFY(QFile::copy(clip, source.path() + "/artwork4.m4v"));
        QVERIFY(zipFolder(source.path(), themesFolder(system) + "/c.zip"));
        const auto theme = m_loader.load(system, QStringLiteral("c"), QString());
        QCOMPARE(describe(theme), "C:artwork4.m4v");
        QTEST(QSizeF(theme->layers.first().w, theme->layers.first().h), "size");
    }

    void clipSizeOfBrokenFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, not a movie");
        QTest::newRow("box larger than the file") << QByteArray("\x7f\xff\xff\xffmoov", 8);
        QTest::newRow("zero-size box header") << QByteArray("\0\0\0\0moov\0\0\0\0", 12);
        QTest::newRow("huge 64-bit box")
            << QByteArray("\0\0\0\1moov\xff\xff\xff\xff\xff\xff\xff\xff", 16);
    }
    void clipSizeOfBrokenFiles()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/x.mp4", bytes));
        QCOMPARE(ThemeLayerReader::videoNaturalSize(dir.path() + "/x.mp4"), QSizeF(300, 300));
    }

    void packageChoice_data()
    {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("chosen"); // the package whose picture is drawn, or none
        QTest::newRow("own package") << QStringList{"pacman.zip", "default.zip"} << "pacman"
                                     << "pacman.zip";
        QTest::newRow("falls back to default") << QStringList{"default.zip"} << "pacman"
                                               << "default.zip";
        QTest::newRow("names in any case") << QStringList{"PacMan.ZIP", "DEFAULT.zip"} << "pacman"
                                           << "PacMan.ZIP";
        QTest::newRow("default in capitals") << QStringList{"Default.Zip"} << "galaga"
                                             << "Default.Zip";
        QTest::newRow("two names differing in case: sorted listing decides")
            << QStringList{"pacman.zip", "PACMAN.zip", "Pacman.zip"} << "pacman"
            << "PACMAN.zip";
        QTest::newRow("own package in any case beats default spelled exactly")
            << QStringList{"default.zip", "PACMAN.Zip"} << "pacman"
            << "PACMAN.Zip";
        QTest::newRow("neither") << QStringList{"other.zip"} << "pacman"
                                 << "none";
        QTest::newRow("name with a slash never leaves the folder")
            << QStringList{"default.zip"} << "../../escape"
            << "default.zip";
        QTest::newRow("brackets and spaces")
            << QStringList{"Pac-Man (USA) [!].zip"} << "Pac-Man (USA) [!]"
            << "Pac-Man (USA) [!].zip";
    }
    void packageChoice()
    {
        QFETCH(QStringList, packages);
        QFETCH(QString, theme);
        QFETCH(QString, chosen);
        const QString system = uniqueSystem();
        for (const QString &package : packages) {
            // Each package names itself in its artwork file.
            QTemporaryDir source;
            QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme><artwork1/></Theme>"));
            QVERIFY(writeFile(source.path() + "/artwork1.png", pngBytes()));
            QVERIFY(writeFile(source.path() + "/from.txt", package.toUtf8()));
            QVERIFY(zipFolder(source.path(), themesFolder(system) + '/' + package));
        }
        const auto result = m_loader.load(system, theme, QString());
        if (chosen == u"none") {
            QCOMPARE(describe(result), "none");
            return;
        }
        QCOMPARE(describe(result), "A:artwork1.png");
        const QString folder = m_loader.cacheFolder(system, theme);
        QVERIFY(folder.startsWith(m_cache + '/'));
        QCOMPARE(QFileInfo(folder).absolutePath(), m_cache);
        QFile from(folder + "/from.txt");
        QVERIFY(from.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(from.readAll()), chosen);
    }

    // Games without a package of their own share one unpacked copy of default.zip, so its
    // pictures are decoded once; the copy is reused, not unpacked again for the second game.
    void defaultPackageUnpackedOnce()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/default.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        const auto one = m_loader.load(system, "one", QString());
        QVERIFY(one);
        const QString folder = m_loader.cacheFolder(system, "one");
        QCOMPARE(m_loader.cacheFolder(system, "two"), folder);
        QVERIFY(folder.endsWith(system + "-default"));
        QVERIFY(writeFile(folder + "/marker", "kept while reused"));
        const auto two = m_loader.load(system, "two", QString());
        QVERIFY(two);
        QCOMPARE(two->layers.first().file, one->layers.first().file);
        QVERIFY(QFileInfo::exists(folder + "/marker"));
        QVERIFY(!QFileInfo::exists(m_cache + '/' + system + "-one"));
        QVERIFY(!QFileInfo::exists(m_cache + '/' + system + "-two"));
        QVERIFY(m_loader.cacheFolder(system, "a/b").endsWith(system + "-default"));
        QVERIFY(m_loader.cacheFolder(uniqueSystem(), "a/b").endsWith("-a_b"));
    }

    // The answer, "no theme" included, is kept for the run until invalidated.
    void memoryCache()
    {
        const QString system = uniqueSystem();
        QCOMPARE(describe(m_loader.load(system, "late", QString())), "none");
        QVERIFY(makePackage(themesFolder(system) + "/late.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        QCOMPARE(describe(m_loader.load(system, "late", QString())), "none");
        QVERIFY(m_loader.cached(system, "late", QString()).has_value());
        QVERIFY(!m_loader.cached(system, "never asked", QString()).has_value());

        m_loader.invalidateCache(system, "late");
        const auto first = m_loader.load(system, "late", QString());
        QCOMPARE(describe(first), "B:Background.png");
        QCOMPARE(ids(m_loader.load(system, "late", QString())), ids(first));
        QCOMPARE(ids(*m_loader.cached(system, "late", QString())), ids(first));

        m_loader.invalidateCache(system, "late");
        QVERIFY(!QFileInfo::exists(m_loader.cacheFolder(system, "late")));
        QVERIFY(!m_loader.cached(system, "late", QString()).has_value());
        const auto rebuilt = m_loader.load(system, "late", QString());
        QCOMPARE(describe(rebuilt), "B:Background.png");
        QVERIFY(ids(rebuilt) != ids(first));
    }

    // A theme first asked for while its preview was still converting gets its window once the
    // finished video is passed; the other layers keep their identity.
    void videoWindowOnceVideoIsReady()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/g.zip",
                            {"Theme.xml", "Background.png", "Artwork1.png", "Video.png"},
                            kFullXml));
        const QString converted = QDir::homePath() + "/converting/g.mp4";
        const auto before = m_loader.load(system, "g", QString());
        QCOMPARE(describe(before), "B:Background.png A:Artwork1.png");
        QCOMPARE(describe(m_loader.load(system, "g", converted)),
                 "B:Background.png A:Artwork1.png");
        QVERIFY(writeFile(converted, "mp4"));
        const auto after = m_loader.load(system, "g", converted);
        QCOMPARE(describe(after), "B:Background.png A:Artwork1.png V A:Video.png");
        QCOMPARE(after->layers.at(0).id, before->layers.at(0).id);
        QCOMPARE(after->layers.at(1).id, before->layers.at(1).id);
        QCOMPARE(ids(m_loader.load(system, "g", converted)), ids(after));
        QCOMPARE(ids(m_loader.load(system, "g", QUrl::fromLocalFile(converted).toString())),
                 ids(after));
        // Asked again without a video: no window and no lone bezel.
        QCOMPARE(ids(m_loader.load(system, "g", QString())), ids(before));
    }

    // Reuse depends on the package's exact size and time, whichever way the time moved.
    void unpackedFolderReuse_data()
    {
        QTest::addColumn<int>("secondsShift"); // the replaced package's time against the first
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("reused");
        QTest::newRow("same package") << 0 << false << true;
        QTest::newRow("package dated in the future") << 86400 * 365 << false << true;
        QTest::newRow("replaced by an older package") << -86400 * 30 << true << false;
        QTest::newRow("replaced by a newer package") << 3600 << true << false;
        QTest::newRow("replaced, same time, other size") << 0 << true << false;
    }
    void unpackedFolderReuse()
    {
        QFETCH(int, secondsShift);
        QFETCH(bool, replaced);
        QFETCH(bool, reused);
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/r.zip";
        QVERIFY(makePackage(zip, {"Theme.xml", "Background.png", "Artwork2.png"},
                            "<Theme><artwork2/></Theme>"));
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-7200);
        const auto setTime = [&](const QDateTime &time) {
            QFile file(zip);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        };
        setTime(secondsShift > 0 ? stamp.addSecs(secondsShift) : stamp);
        QCOMPARE(describe(m_loader.load(system, "r", QString())),
                 "B:Background.png A:Artwork2.png");
        const QString folder = m_loader.cacheFolder(system, "r");
        QVERIFY(writeFile(folder + "/marker", "left by the test"));

        if (replaced) {
            // The new package drops artwork 2; its file must not linger.
            QVERIFY(makePackage(zip, {"Theme.xml", "Background.png", "notes.txt"},
                                "<Theme><artwork2/></Theme>"));
        }
        setTime(stamp.addSecs(secondsShift));
        m_loader.clearMemoryCache();
        const auto second = m_loader.load(system, "r", QString());
        QCOMPARE(QFileInfo::exists(folder + "/marker"), reused);
        QCOMPARE(describe(second), reused ? "B:Background.png A:Artwork2.png" : "B:Background.png");
        QCOMPARE(QFileInfo::exists(folder + "/Artwork2.png"), reused);
        const QStringList leftovers =
            QDir(m_cache).entryList({".unpack-*", ".old-*"}, QDir::AllEntries | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));
    }

    // The new folder cannot take the old one's place: the old folder is put back as it was, and
    // the next load unpacks the new package.
    void failedSwapRestoresTheOldFolder()
    {
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/s.zip";
        QVERIFY(makePackage(zip, {"Theme.xml", "Background.png", "Artwork2.png"},
                            "<Theme><artwork2/></Theme>"));
        QCOMPARE(describe(m_loader.load(system, "s", QString())),
                 "B:Background.png A:Artwork2.png");
        const QString folder = m_loader.cacheFolder(system, "s");
        QVERIFY(writeFile(folder + "/marker", "left by the test"));
        const QStringList before = snapshot(folder, QStringLiteral("\n"));

        QVERIFY(makePackage(zip, {"Theme.xml", "Background.png", "notes.txt"},
                            "<Theme><artwork2/></Theme>"));
        ThemeLoader::Options options = m_loader.options();
        bool asideWhenCalled = false;
        options.beforeSwapIn = [&](const QString &unpacked) {
            asideWhenCalled = !QFileInfo::exists(folder);
            QDir(unpacked).removeRecursively();
        };
        const auto failed = ThemeLoader(options).load(system, "s", QString());
        QVERIFY(asideWhenCalled);
        QCOMPARE(describe(failed), "none");
        QCOMPARE(snapshot(folder, QStringLiteral("\n")), before);
        const QStringList leftovers =
            QDir(m_cache).entryList({".unpack-*", ".old-*"}, QDir::AllEntries | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));

        m_loader.clearMemoryCache();
        QCOMPARE(describe(m_loader.load(system, "s", QString())), "B:Background.png");
        QVERIFY(!QFileInfo::exists(folder + "/marker"));
        QVERIFY(QFileInfo::exists(folder + "/notes.txt"));
    }

    // A build that fails outright (here the unpacking throws) gives no theme, every waiter an
    // answer, and one log line saying why.
    void failedBuildIsLogged()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/s.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        ThemeLoader::Options options = m_loader.options();
        options.beforeSwapIn = [](const QString &) { throw std::runtime_error("disk on fire"); };
        ThemeLoader loader(options);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Building theme \"s\" of " +
                                                              QRegularExpression::escape(system) +
                                                              " failed: disk on fire$"));
        QTest::failOnWarning(QRegularExpression("^Building theme "));
        QCOMPARE(describe(loader.load(system, "s", QString())), "none");
    }

    void hostilePackages_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("problem");
        QTest::newRow("symlink then a file through it") << "symlink-escape.zip"
                                                        << "symbolic link";
        QTest::newRow("dot-dot entry") << "dotdot-escape.zip"
                                       << "unsafe name";
        QTest::newRow("encrypted entry") << "encrypted.zip"
                                         << "encrypted";
        QTest::newRow("declared size far beyond the cap") << "declared-huge.zip"
                                                          << "over the limit";
    }
    void hostilePackages()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, problem);
        const QString path = zephyrola::test::fixture("themes/" + fixture);
        const ZipInspector inspection = ZipInspector::inspect(path, 1LL << 30, 10000);
        QVERIFY(!inspection.ok);
        QVERIFY2(inspection.problem.contains(problem), qPrintable(inspection.problem));

        const QString system = uniqueSystem();
        QVERIFY(QDir().mkpath(themesFolder(system)));
        QVERIFY(QFile::copy(path, themesFolder(system) + "/bad.zip"));
        QVERIFY(QDir().mkpath(QDir::homePath() + "/victim"));
        QVERIFY(QDir().mkpath(m_cache));
        const QStringList before = snapshot(QDir::homePath(), m_cache);

        ThemeLoader::Options options = m_loader.options();
        options.unpackTimeoutMs = 2 * kStalledMachineMs;
        ThemeLoader loader(options);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QElapsedTimer timer;
        timer.start();
        const auto theme = loader.load(system, "bad", QString());
        const qint64 elapsed = timer.elapsed();

        QCOMPARE(describe(theme), "none");
        // Never waited for a password or for the time limit.
        QVERIFY2(elapsed < kStalledMachineMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(snapshot(QDir::homePath(), m_cache), before);
        QVERIFY(QDir(QDir::homePath() + "/victim")
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(!QFileInfo::exists(m_loader.cacheFolder(system, "bad")));
        QVERIFY(QDir(m_cache).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    void limits_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("fileBytes");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("within both limits") << 5 << 1000 << qint64(100000) << 10 << true;
        QTest::newRow("too many entries") << 30 << 10 << qint64(100000) << 10 << false;
        QTest::newRow("too many bytes") << 2 << 300000 << qint64(500000) << 100 << false;
    }
    void limits()
    {
        QFETCH(int, files);
        QFETCH(int, fileBytes);
        QFETCH(qint64, maxBytes);
        QFETCH(int, maxEntries);
        const QString system = uniqueSystem();
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme/>"));
        QVERIFY(writeFile(source.path() + "/Background.png", pngBytes()));
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(source.path() + QStringLiteral("/extra%1.bin").arg(i),
                              QByteArray(fileBytes, char('a' + i % 26))));
        QVERIFY(zipFolder(source.path(), themesFolder(system) + "/l.zip"));
        ThemeLoader::Options options = m_loader.options();
        options.maxUnpackedBytes = maxBytes;
        options.maxEntries = maxEntries;
        ThemeLoader loader(options);
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "within both limits")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        const auto theme = loader.load(system, "l", QString());
        QTEST(theme.has_value(), "accepted");
        QCOMPARE(QFileInfo::exists(m_loader.cacheFolder(system, "l")), theme.has_value());
    }

    void brokenArchives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("text file")
            << QByteArray("this is not a zip archive at all, not even close");
        QTest::newRow("end record only, pointing nowhere")
            << QByteArray("PK\x05\x06\0\0\0\0\x01\0\x01\0\xff\0\0\0\xff\xff\0\0\0\0", 22);
    }
    void brokenArchives()
    {
        QFETCH(QByteArray, bytes);
        const QString system = uniqueSystem();
        QVERIFY(writeFile(themesFolder(system) + "/x.zip", bytes));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QCOMPARE(describe(m_loader.load(system, "x", QString())), "none");
    }

    void truncatedArchive()
    {
        const QString system = uniqueSystem();
        const QString zip = themesFolder(system) + "/t.zip";
        QVERIFY(makePackage(zip, {"Theme.xml", "Background.png"}, "<Theme/>"));
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("theme package"));
        QCOMPARE(describe(m_loader.load(system, "t", QString())), "none");
    }

    void asyncDeliversQueued()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/a.zip",
                            {"Theme.xml", "Background.png", "Video.png"}, kFullXml));
        QObject context;
        QList<std::optional<HSTheme>> results;
        for (int i = 0; i < 3; ++i) {
            m_loader.loadAsync(system, "a", i == 2 ? m_video : QString(), &context,
                               [&](std::optional<HSTheme> theme) { results << theme; });
        }
        QCOMPARE(results.size(), 0); // never before the call returns
        QTRY_COMPARE(results.size(), 3);
        // One build served all three requests: the same layer ids.
        QCOMPARE(describe(results.at(0)), "B:Background.png");
        QCOMPARE(ids(results.at(1)), ids(results.at(0)));
        QCOMPARE(describe(results.at(2)), "B:Background.png V A:Video.png");
        QCOMPARE(results.at(2)->layers.first().id, results.at(0)->layers.first().id);
        QCOMPARE(ids(m_loader.load(system, "a", QString())), ids(results.at(0)));

        // From the cache: still queued.
        m_loader.loadAsync(system, "a", QString(), &context,
                           [&](std::optional<HSTheme> theme) { results << theme; });
        QCOMPARE(results.size(), 3);
        QTRY_COMPARE(results.size(), 4);
        QCOMPARE(ids(results.at(3)), ids(results.at(0)));
    }

    void asyncAndSyncShareOneBuild()
    {
        const QString system = uniqueSystem();
        QVERIFY(makePackage(themesFolder(system) + "/s.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        QObject context;
        std::optional<HSTheme> fromAsync;
        bool called = false;
        m_loader.loadAsync(system, "s", QString(), &context, [&](std::optional<HSTheme> theme) {
            fromAsync = theme;
            called = true;
        });
        const auto fromSync = m_loader.load(system, "s", QString());
        QTRY_VERIFY(called);
        QCOMPARE(describe(fromSync), "B:Background.png");
        QCOMPARE(ids(fromAsync), ids(fromSync));
    }

    void asyncNoThemeAndGoneContext()
    {
        const QString system = uniqueSystem();
        bool noThemeDelivered = false;
        QObject context;
        m_loader.loadAsync(system, "missing", QString(), &context,
                           [&](std::optional<HSTheme> theme) { noThemeDelivered = !theme; });
        QTRY_VERIFY(noThemeDelivered);

        QVERIFY(makePackage(themesFolder(system) + "/gone.zip", {"Theme.xml", "Background.png"},
                            "<Theme/>"));
        bool calledAfterDelete = false;
        auto *shortLived = new QObject;
        m_loader.loadAsync(system, "gone", QString(), shortLived,
                           [&](std::optional<HSTheme>) { calledAfterDelete = true; });
        delete shortLived;
        // Wait for the build itself, then give queued deliveries a chance to run.
        QVERIFY(m_loader.load(system, "gone", QString()));
        QTest::qWait(50);
        QVERIFY(!calledAfterDelete);
    }

    // When names differ only in case, or several sub-folders hold a theme XML, the first in sorted
    // order wins, so a package gives the same theme on every file system.
    void sortedChoice_data()
    {
        QTest::addColumn<QStringList>("xmlFiles"); // each says which artwork it places
        QTest::addColumn<QString>("expected");
        QTest::newRow("two theme xml files")
            << QStringList{"theme.xml", "THEME.XML", "Theme.xml"} << "A:artwork2.png";
        QTest::newRow("two sub-folders")
            << QStringList{"b/theme.xml", "a/theme.xml", "c/theme.xml"} << "A:artwork1.png";
    }
    void sortedChoice()
    {
        QFETCH(QStringList, xmlFiles);
        const QString system = uniqueSystem();
        QTemporaryDir source;
        // The first file in sorted order ("THEME.XML", "a/theme.xml") names artwork 2 at the top
        // and artwork 1 in sub-folder a; the others name artwork 3.
        for (const QString &file : xmlFiles) {
            const bool first = file == u"THEME.XML" || file == u"a/theme.xml";
            const QByteArray element =
                first ? (file.contains('/') ? "artwork1" : "artwork2") : QByteArray("artwork3");
            QVERIFY(writeFile(source.path() + '/' + file, "<Theme><" + element + "/></Theme>"));
            const QString folder = QFileInfo(source.path() + '/' + file).absolutePath();
            for (const char *art : {"/artwork1.png", "/artwork2.png", "/artwork3.png"})
                QVERIFY(writeFile(folder + art, pngBytes()));
        }
        QVERIFY(zipFolder(source.path(), themesFolder(system) + "/s.zip"));
        QTEST(describe(m_loader.load(system, "s", QString())), "expected");
    }

    void inspectRealArchives_data()
    {
        QTest::addColumn<QStringList>("zipOptions");
        QTest::addColumn<int>("entries");
        QTest::newRow("plain") << QStringList{} << 3;
        QTest::newRow("zip64 fields") << QStringList{"-fz"} << 3;
        QTest::newRow("stored") << QStringList{"-0"} << 3;
        QTest::newRow("no folder entries") << QStringList{"-D"} << 2;
    }
    void inspectRealArchives()
    {
        QFETCH(QStringList, zipOptions);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/in/Theme.xml", QByteArray(1000, 'x')));
        QVERIFY(writeFile(dir.path() + "/in/sub/a.png", QByteArray(2345, 'y')));
        QVERIFY(runIn(dir.path() + "/in", "zip",
                      QStringList{"-q", "-r", "-X"} + zipOptions + QStringList{"../p.zip", "."}));
        const ZipInspector result = ZipInspector::inspect(dir.path() + "/p.zip", 1 << 20, 100);
        QVERIFY2(result.ok, qPrintable(result.problem));
        QTEST(result.entries, "entries");
        QCOMPARE(result.unpackedBytes, qint64(3345));
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeLoader)
#include "tst_themeloader.moc"
