/*
 * Tests AppSettings against INI files in temporary folders. The read test writes stored lines by
 * hand, checks every getter and checks that reading leaves the file byte for byte as it was. The
 * write test applies a list of actions, then compares the sorted key=value lines in the file and
 * the number of change signals, and has a fresh instance read the result back. Two more tests
 * check that each write reaches the file at once, and that the default constructor uses the user's
 * store inside the private test home.
 */
#include "TestMain.h"
#include "core/AppSettings.h"

#include <QFile>
#include <QSignalSpy>

using namespace zephyrola;

namespace {

// Gives each test its own INI file at a known path, so the file can be read or prepared outside
// the settings object. The store is handed over by unique_ptr.
std::unique_ptr<QSettings> iniStore(const QString &path)
{
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// The "key=value" lines of the stored file, sorted.
QStringList storedLines(const QString &path)
{
    // A file that cannot be opened yields an empty list, which matches the rows that expect
    // nothing to be written.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Only lines holding '=' count, so the "[General]" header and blank lines drop out.
        // Sorting keeps the comparison free of the order in which QSettings writes its keys.
        if (line.contains('='))
            lines << QString::fromUtf8(line.trimmed());
    }
    lines.sort();
    return lines;
}

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the stored lines and the value every getter must return for them. Any value
    // that cannot be read falls back to the first-run default.
    void read_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<QString>("shader");
        QTest::addColumn<bool>("hideGamesWithoutArt");
        QTest::addColumn<QString>("driveFolderLink");

        // Defaults: no system disabled, windowed, the crtGeom shader, games without art hidden and
        // no drive link.
        QTest::newRow("first run")
            << QByteArray() << QStringList{} << false << "crtGeom" << true << "";
        QTest::newRow("one disabled system")
            << QByteArray("zephyrola.disabledSystems=NES") << QStringList{"NES"} << false
            << "crtGeom" << true << "";
        // The list comes back sorted: stored "SNES, NES" reads as NES then SNES.
        QTest::newRow("two disabled systems")
            << QByteArray("zephyrola.disabledSystems=SNES, NES") << QStringList{"NES", "SNES"}
            << false << "crtGeom" << true << "";
        QTest::newRow("repeated disabled system")
            << QByteArray("zephyrola.disabledSystems=NES, NES") << QStringList{"NES"} << false
            << "crtGeom" << true << "";
        QTest::newRow("empty disabled list") << QByteArray("zephyrola.disabledSystems=@Invalid()")
                                             << QStringList{} << false << "crtGeom" << true << "";
        // One element that is not text makes the whole list read as empty, not as the text
        // elements alone.
        QTest::newRow("disabled list with a non-text element")
            << QByteArray("zephyrola.disabledSystems=NES, @ByteArray(SMS)") << QStringList{}
            << false << "crtGeom" << true << "";
        QTest::newRow("disabled list holding a point")
            << QByteArray("zephyrola.disabledSystems=@Point(1 2)") << QStringList{} << false
            << "crtGeom" << true << "";
        QTest::newRow("full screen") << QByteArray("zephyrola.fullScreen=true") << QStringList{}
                                     << true << "crtGeom" << true << "";
        QTest::newRow("full screen off") << QByteArray("zephyrola.fullScreen=false")
                                         << QStringList{} << false << "crtGeom" << true << "";
        QTest::newRow("full screen not a boolean")
            << QByteArray("zephyrola.fullScreen=maybe") << QStringList{} << false << "crtGeom"
            << true << "";
        QTest::newRow("shader off")
            << QByteArray("zephyrola.shader=off") << QStringList{} << false << "off" << true << "";
        QTest::newRow("shader deluxe") << QByteArray("zephyrola.shader=crtGeomDeluxe")
                                       << QStringList{} << false << "crtGeomDeluxe" << true << "";
        // Shader names match only in their exact case. Here, and for "Off", the default is
        // returned, not the stored text.
        QTest::newRow("shader deluxe in other case")
            << QByteArray("zephyrola.shader=crtgeomdeluxe") << QStringList{} << false << "crtGeom"
            << true << "";
        QTest::newRow("shader Off in other case")
            << QByteArray("zephyrola.shader=Off") << QStringList{} << false << "crtGeom" << true
            << "";
        QTest::newRow("shader unknown") << QByteArray("zephyrola.shader=lottes") << QStringList{}
                                        << false << "crtGeom" << true << "";
        // The stored key is the inverse of the getter: showArtlessGames=true reads as
        // hideGamesWithoutArt false.
        QTest::newRow("artless games shown") << QByteArray("zephyrola.showArtlessGames=true")
                                             << QStringList{} << false << "crtGeom" << false << "";
        QTest::newRow("artless games not shown")
            << QByteArray("zephyrola.showArtlessGames=false") << QStringList{} << false << "crtGeom"
            << true << "";
        QTest::newRow("artless setting not a boolean")
            << QByteArray("zephyrola.showArtlessGames=sometimes") << QStringList{} << false
            << "crtGeom" << true << "";
        QTest::newRow("drive folder link")
            << QByteArray("zephyrola.driveFolder=https://drive.google.com/drive/folders/abc")
            << QStringList{} << false << "crtGeom" << true
            << "https://drive.google.com/drive/folders/abc";
        QTest::newRow("everything")
            << QByteArray("zephyrola.disabledSystems=MAME, Vectrex\nzephyrola.fullScreen=true\n"
                          "zephyrola.shader=off\nzephyrola.showArtlessGames=true\n"
                          "zephyrola.driveFolder=abc")
            << QStringList{"MAME", "Vectrex"} << true << "off" << false << "abc";
    }
    void read()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, disabled);
        QFETCH(bool, fullScreen);
        QFETCH(QString, shader);
        QFETCH(bool, hideGamesWithoutArt);
        QFETCH(QString, driveFolderLink);

        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The [General] header puts the keys in the group QSettings reads them from.
        file.write("[General]\n" + stored + "\n");
        file.close();

        AppSettings settings(iniStore(path));
        QCOMPARE(settings.disabledSystemList(), disabled);
        QCOMPARE(settings.fullScreen(), fullScreen);
        QCOMPARE(settings.shaderRawValue(), shader);
        // The shader is read both through the getter and through the property system, so the two
        // must agree.
        QCOMPARE(settings.property("shader").toString(), shader);
        QCOMPARE(settings.hideGamesWithoutArt(), hideGamesWithoutArt);
        QCOMPARE(settings.driveFolderLink(), driveFolderLink);
        // Reading writes nothing back.
        settings.store()->sync();
        file.open(QIODevice::ReadOnly);
        // After sync has flushed anything pending, a byte-for-byte match shows no key was added or
        // rewritten.
        QCOMPARE(file.readAll(), "[General]\n" + stored + "\n");
    }

    // Actions are "verb value" pairs joined by ';'. The notifications column is the total of all
    // five change signals over every action.
    void write_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("notifications");

        QTest::newRow("full screen on")
            << "fullScreen on" << QStringList{"zephyrola.fullScreen=true"} << 1;
        // Setting the value already held still writes the key but sends no signal.
        QTest::newRow("full screen off, unchanged, still written")
            << "fullScreen off" << QStringList{"zephyrola.fullScreen=false"} << 0;
        QTest::newRow("shader off") << "shader off" << QStringList{"zephyrola.shader=off"} << 1;
        QTest::newRow("shader deluxe")
            << "shader crtGeomDeluxe" << QStringList{"zephyrola.shader=crtGeomDeluxe"} << 1;
        QTest::newRow("shader unchanged, still written")
            << "shader crtGeom" << QStringList{"zephyrola.shader=crtGeom"} << 0;
        // A name that is not a known shader changes nothing, so the file gets no lines at all.
        QTest::newRow("unknown shader ignored") << "shader CRT" << QStringList{} << 0;
        QTest::newRow("hide artless off stores true")
            << "hide off" << QStringList{"zephyrola.showArtlessGames=true"} << 1;
        QTest::newRow("hide artless on again stores false")
            << "hide off;hide on" << QStringList{"zephyrola.showArtlessGames=false"} << 2;
        QTest::newRow("drive folder")
            << "drive abc123" << QStringList{"zephyrola.driveFolder=abc123"} << 1;
        QTest::newRow("drive folder cleared")
            << "drive abc;drive " << QStringList{"zephyrola.driveFolder="} << 2;
        QTest::newRow("disable a system")
            << "disable NES" << QStringList{"zephyrola.disabledSystems=NES"} << 1;
        // The second disable of a system already disabled sends no signal.
        QTest::newRow("disable same system twice")
            << "disable NES;disable NES" << QStringList{"zephyrola.disabledSystems=NES"} << 1;
        QTest::newRow("disable two systems")
            << "disable SNES;disable NES" << QStringList{"zephyrola.disabledSystems=NES, SNES"}
            << 2;
        // Enabling a system that was never disabled stores the empty set, which QSettings writes
        // as @Invalid(), and sends no signal.
        QTest::newRow("enable a system that is not disabled writes the set")
            << "enable NES" << QStringList{"zephyrola.disabledSystems=@Invalid()"} << 0;
        QTest::newRow("enable after disable") << "disable NES;disable SMS;enable NES"
                                              << QStringList{"zephyrola.disabledSystems=SMS"} << 3;
    }
    void write()
    {
        QFETCH(QString, actions);
        QFETCH(QStringList, lines);
        QFETCH(int, notifications);

        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        AppSettings settings(iniStore(path));
        // All five signals feed the one counter slot, so the test sees the total and not which
        // signal fired.
        for (const char *signal : {SIGNAL(disabledSystemsChanged()), SIGNAL(fullScreenChanged()),
                                   SIGNAL(shaderChanged()), SIGNAL(hideGamesWithoutArtChanged()),
                                   SIGNAL(driveFolderLinkChanged())})
            connect(&settings, signal, this, SLOT(countNotification()));
        // Reset after connecting, so only the actions below are counted.
        m_notifications = 0;

        for (const QString &action : actions.split(u';')) {
            const QString verb = action.section(u' ', 0, 0);
            // The value is everything after the first space. "drive " gives an empty value, which
            // clears the link.
            const QString value = action.section(u' ', 1);
            if (verb == u"fullScreen")
                settings.setFullScreen(value == u"on");
            else if (verb == u"shader")
                settings.setProperty("shader", value);
            else if (verb == u"hide")
                settings.setProperty("hideGamesWithoutArt", value == u"on");
            else if (verb == u"drive")
                settings.setProperty("driveFolderLink", value);
            else if (verb == u"disable" || verb == u"enable")
                settings.setSystem(value, verb == u"enable");
            else
                QFAIL("unknown action");
        }
        QCOMPARE(storedLines(path), lines);
        QCOMPARE(m_notifications, notifications);

        // A new instance reads back what this one holds.
        AppSettings reread(iniStore(path));
        // The values are compared with the writer's getters rather than with fixed values, so
        // every row checks that the stored form reads back the same.
        QCOMPARE(reread.disabledSystemList(), settings.disabledSystemList());
        QCOMPARE(reread.fullScreen(), settings.fullScreen());
        QCOMPARE(reread.shader(), settings.shader());
        QCOMPARE(reread.hideGamesWithoutArt(), settings.hideGamesWithoutArt());
        QCOMPARE(reread.driveFolderLink(), settings.driveFolderLink());
    }

    // There is no sync call here, so the file content shows that each setter writes at once.
    void everyWriteIsStoredAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        AppSettings settings(iniStore(path));
        QSignalSpy spy(&settings, &AppSettings::disabledSystemsChanged);
        // Passing false disables NES. SNES was never touched and stays enabled.
        settings.setSystem("NES", false);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!settings.isSystemEnabled("NES"));
        QVERIFY(settings.isSystemEnabled("SNES"));
        // Another reader of the file sees the change while this instance is still alive.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("zephyrola.disabledSystems=NES"));
    }

    // What the program builds: the preferences in the user's store.
    void defaultUsesTheUserStore()
    {
        // Uses the organization and application names set by ZEPHYROLA_TEST_MAIN, and the HOME
        // that TestHome points at a temporary folder.
        AppSettings program;
        QCOMPARE(program.store()->organizationName(), QStringLiteral("zephyrola"));
        QCOMPARE(program.store()->applicationName(), QStringLiteral("Zephyrola"));
        QVERIFY(
            program.store()->fileName().startsWith(QDir::homePath())); // the test's private home
        program.setFullScreen(true);
        // The first write creates the file in the user's store.
        QVERIFY(QFile::exists(program.store()->fileName()));
        // A second default instance, with a store object of its own, reads the value written by
        // the first.
        AppSettings fresh;
        QVERIFY(fresh.fullScreen());
        QVERIFY(fresh.store() != program.store());
    }

    // Connected by name in write() to every change signal.
    void countNotification() { ++m_notifications; }

private:
    // Counts change signals within one write() row; it is reset before that row's actions run.
    int m_notifications = 0;
};

ZEPHYROLA_TEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
