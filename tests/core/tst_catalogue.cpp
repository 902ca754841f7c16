/*
 * Checks the built-in catalogue of six game systems, lookup of a row by key, equality and hashing
 * of rows and drivers, the shader options' raw strings and order, and the identity of GameSystem
 * values. Most slots are QTest data-driven pairs: a `_data` slot adds columns and rows, and the
 * slot of the same name fetches one row per run. Every test reads `BuiltInSystem::all()` by
 * position, so the table order that `rows_data` pins down (arcade, Vectrex, Neo-Geo, NES, SNES,
 * Master System) is also assumed by `find`, `rowEquality`, `driverPayload` and
 * `gameSystemIdentity`. Inserting a system anywhere but the end shifts the indexes all of them
 * use.
 */
#include "core/BuiltInSystem.h"
#include "core/GameSystem.h"
#include "core/ShaderOption.h"
#include "TestMain.h"

#include <QSet>

using namespace zephyrola;

class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    // The index column is the row's position in `all()`, and the other columns must match that row
    // field for field, so the rows here follow the table's order.
    void rows_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("hyperspinName");
        // Using `SystemDriver` as a column type needs it to be known to Qt's meta-type system, as
        // every QTest column type must be.
        QTest::addColumn<SystemDriver>("driver");
        QTest::addColumn<QStringList>("romExtensions");
        QTest::addColumn<QString>("romFolder");
        QTest::addColumn<QString>("videoFolder");

        QTest::newRow("arcade") << 0 << "MAME"
                                << "Arcade"
                                << "MAME" << SystemDriver::mameArcade() << QStringList{"zip", "7z"}
                                << "MAME"
                                << "MAME";
        QTest::newRow("vectrex") << 1 << "Vectrex"
                                 << "Vectrex"
                                 << "GCE Vectrex" << SystemDriver::mameConsole("vectrex")
                                 << QStringList{"zip", "vec", "bin", "7z"} << "GCE Vectrex"
                                 << "GCE Vectrex";
        // Neo-Geo is the one row whose folders differ from each other: its ROMs have their own
        // folder, but it runs on the arcade driver and takes its videos from the MAME folder.
        QTest::newRow("neo-geo") << 2 << "NeoGeo"
                                 << "Neo-Geo"
                                 << "Snk Neo-Geo" << SystemDriver::mameArcade()
                                 << QStringList{"zip", "7z"} << "Snk - Neo Geo"
                                 << "MAME";
        QTest::newRow("nes") << 3 << "NES"
                             << "Nintendo (NES)"
                             << "Nintendo Entertainment System" << SystemDriver::ares("Famicom")
                             << QStringList{"nes", "zip", "7z"} << "Nintendo Entertainment System"
                             << "Nintendo Entertainment System";
        QTest::newRow("snes") << 4 << "SNES"
                              << "Super Nintendo"
                              << "Super Nintendo Entertainment System"
                              << SystemDriver::ares("Super Famicom")
                              << QStringList{"sfc", "smc", "zip", "7z"}
                              << "Super Nintendo Entertainment System"
                              << "Super Nintendo Entertainment System";
        QTest::newRow("master system")
            << 5 << "SMS"
            << "Master System"
            << "Sega Master System" << SystemDriver::ares("Master System")
            << QStringList{"sms", "zip", "7z"} << "Sega Master System"
            << "Sega Master System";
    }
    void rows()
    {
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(QString, displayName);
        QFETCH(QString, hyperspinName);
        QFETCH(SystemDriver, driver);
        QFETCH(QStringList, romExtensions);
        QFETCH(QString, romFolder);
        QFETCH(QString, videoFolder);

        // The size is checked in every row, so a seventh system fails each row at once instead of
        // being left untested.
        QCOMPARE(BuiltInSystem::all().size(), 6);
        const BuiltInSystem &row = BuiltInSystem::all().at(index);
        QCOMPARE(row.key, key);
        QCOMPARE(row.displayName, displayName);
        QCOMPARE(row.hyperspinName, hyperspinName);
        QVERIFY(row.driver == driver);
        QCOMPARE(row.romExtensions, romExtensions);
        QCOMPARE(row.romFolder, romFolder);
        QCOMPARE(row.videoFolder, videoFolder);
        // The same table on every call, built once: copies from two calls share one block, which
        // a table rebuilt on each call would not.
        const QList<BuiltInSystem> first = BuiltInSystem::all();
        const QList<BuiltInSystem> second = BuiltInSystem::all();
        QVERIFY(first.constData() == second.constData());
        QCOMPARE(first, second);
    }

    void find_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        QTest::newRow("NES") << "NES" << 3;
        // Lookup is exact and case-sensitive: "nes" misses even though "NES" is row 3.
        QTest::newRow("nes in lower case") << "nes" << -1;
        QTest::newRow("MAME") << "MAME" << 0;
        // Only the key column is searched; a display name or HyperSpin name that exists in the
        // table still yields no row.
        QTest::newRow("display name is no key") << "Arcade" << -1;
        QTest::newRow("hyperspin name is no key") << "Snk Neo-Geo" << -1;
        QTest::newRow("NeoGeo") << "NeoGeo" << 2;
        QTest::newRow("SMS") << "SMS" << 5;
        QTest::newRow("with a space") << "SMS " << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void find()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        // `find` returns the whole row by value, so the comparison below uses full row equality,
        // not just the key.
        const std::optional<BuiltInSystem> row = BuiltInSystem::find(key);
        if (index < 0) {
            QVERIFY(!row);
        } else {
            QVERIFY(row);
            QCOMPARE(*row, BuiltInSystem::all().at(index));
        }
    }

    void keysUnique()
    {
        QSet<QString> keys;
        for (const BuiltInSystem &row : BuiltInSystem::all())
            keys.insert(row.key);
        // Keys must be unique. The second check also hashes whole rows through `QSet`, so all six
        // rows must differ under row equality and have a `qHash` overload.
        QCOMPARE(keys.size(), BuiltInSystem::all().size());
        QCOMPARE(
            QSet<BuiltInSystem>(BuiltInSystem::all().begin(), BuiltInSystem::all().end()).size(),
            6);
    }

    void rowEquality_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("equal");
        QTest::newRow("unchanged") << "" << true;
        QTest::newRow("key") << "key" << false;
        QTest::newRow("displayName") << "displayName" << false;
        QTest::newRow("hyperspinName") << "hyperspinName" << false;
        QTest::newRow("driver payload") << "driver" << false;
        QTest::newRow("extension order") << "romExtensions" << false;
        QTest::newRow("romFolder") << "romFolder" << false;
        QTest::newRow("videoFolder") << "videoFolder" << false;
    }
    void rowEquality()
    {
        QFETCH(QString, field);
        QFETCH(bool, equal);
        // Row 2 (Neo-Geo) is copied, and one field at a time is set to a value it does not already
        // hold; the empty field name changes nothing and must stay equal.
        const BuiltInSystem original = BuiltInSystem::all().at(2);
        BuiltInSystem changed = original;
        if (field == u"key")
            changed.key = "NEOGEO";
        else if (field == u"displayName")
            changed.displayName = "Neo Geo";
        else if (field == u"hyperspinName")
            changed.hyperspinName = "SNK Neo Geo";
        else if (field == u"driver")
            changed.driver = SystemDriver::mameConsole("neogeo");
        else if (field == u"romExtensions")
            changed.romExtensions = {"7z", "zip"};
        else if (field == u"romFolder")
            changed.romFolder = "Snk Neo-Geo";
        else if (field == u"videoFolder")
            changed.videoFolder = "Snk Neo-Geo";
        QCOMPARE(changed == original, equal);
        // Hashes are compared only for equal rows, since unequal rows may collide.
        if (equal)
            QCOMPARE(qHash(changed), qHash(original));
    }

    void driverEquality_data()
    {
        QTest::addColumn<SystemDriver>("a");
        QTest::addColumn<SystemDriver>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("arcade") << SystemDriver::mameArcade() << SystemDriver::mameArcade() << true;
        QTest::newRow("same ares system")
            << SystemDriver::ares("Famicom") << SystemDriver::ares("Famicom") << true;
        QTest::newRow("other ares system")
            << SystemDriver::ares("Famicom") << SystemDriver::ares("Super Famicom") << false;
        // Equal payload strings with different driver kinds are unequal, so driver equality
        // compares the kind as well as the string.
        QTest::newRow("same payload, other case")
            << SystemDriver::ares("vectrex") << SystemDriver::mameConsole("vectrex") << false;
        // An empty machine name does not make a console driver equal to the arcade driver.
        QTest::newRow("console and arcade")
            << SystemDriver::mameConsole("") << SystemDriver::mameArcade() << false;
    }
    void driverEquality()
    {
        QFETCH(SystemDriver, a);
        QFETCH(SystemDriver, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
    }

    void driverPayload()
    {
        // Each kind fills only its own field: a MAME console driver has a machine and an empty
        // system, an ares driver the reverse.
        const SystemDriver console = BuiltInSystem::all().at(1).driver;
        QVERIFY(console.isMameConsole());
        QCOMPARE(console.machine(), QStringLiteral("vectrex"));
        QCOMPARE(console.system(), QString());
        const SystemDriver ares = BuiltInSystem::all().at(4).driver;
        QVERIFY(ares.isAres());
        QCOMPARE(ares.system(), QStringLiteral("Super Famicom"));
        QCOMPARE(ares.machine(), QString());
        QVERIFY(BuiltInSystem::all().at(0).driver.isMameArcade());
    }

    void shaderRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("option"); // -1: not a raw value
        QTest::newRow("off") << "off" << int(ShaderOption::off);
        QTest::newRow("crtGeom") << "crtGeom" << int(ShaderOption::crtGeom);
        QTest::newRow("crtGeomDeluxe") << "crtGeomDeluxe" << int(ShaderOption::crtGeomDeluxe);
        // Parsing is exact: other capitalisation, a leading space or an empty string all give no
        // option.
        QTest::newRow("other case") << "crtgeom" << -1;
        QTest::newRow("Off") << "Off" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("spaces") << " off" << -1;
    }
    void shaderRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, option);
        const std::optional<ShaderOption> parsed = shaderOptionFromRawValue(raw);
        if (option < 0) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            QCOMPARE(int(*parsed), option);
            // Every accepted string must come back unchanged from `rawValue`, so raw values
            // round-trip both ways.
            QCOMPARE(rawValue(*parsed), raw);
        }
    }

    void shaderOrder()
    {
        // `allShaderOptions` lists each option once, in a fixed order with `off` first.
        QCOMPARE(allShaderOptions(), (QList<ShaderOption>{ShaderOption::off, ShaderOption::crtGeom,
                                                          ShaderOption::crtGeomDeluxe}));
    }

    void gameSystemIdentity()
    {
        const BuiltInSystem &row = BuiltInSystem::all().at(3);
        // Both values are made from the same NES row with the same arguments, so they can differ
        // only in their generated ids.
        const GameSystem a = GameSystem::make(row.key, row.hyperspinName, row.displayName);
        const GameSystem b = GameSystem::make(row.key, row.hyperspinName, row.displayName);
        QCOMPARE(a.key, QStringLiteral("NES"));
        QCOMPARE(a.name, QStringLiteral("Nintendo Entertainment System"));
        QCOMPARE(a.displayName, QStringLiteral("Nintendo (NES)"));
        QVERIFY(!a.id.isNull());
        QVERIFY(a != b); // fresh ids: two reloads never give equal values
        const GameSystem copy = a;
        // A copy keeps the id, so it compares equal and hashes the same; together with the line
        // above, this shows that equality includes the id.
        QCOMPARE(copy, a);
        QCOMPARE(qHash(copy), qHash(a));
    }
};

// The test class is declared in this .cpp with `Q_OBJECT`, so the moc output included after this
// line must be compiled into this file.
ZEPHYROLA_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
