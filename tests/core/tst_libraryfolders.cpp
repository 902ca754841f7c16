/*
 * Checks that the library folder tree gets created under a root folder, and that its read-me text
 * matches what the user is meant to read. The read-me is compared byte for byte with kReadMe,
 * which is spelled out separately. The ROM folders and emulator folder the read-me names are
 * checked against BuiltInSystem and findMAMEExecutable. createLibraryFolders is run against roots
 * that already hold files, folders, links or an edited read-me. Each check then looks at which
 * folders exist, which files survived untouched, and that no other entries are left behind.
 */
#include "TestMain.h"
#include "core/LibraryFolders.h"

#include "core/BuiltInSystem.h"
#include "core/EmulatorDiscovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace zephyrola;

namespace {

// A file that is missing, or that cannot be opened (such as a directory or a dangling link), gives
// an empty array. So "absent" and "empty" compare the same here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The QVERIFY failure only returns from this helper, so the calling test goes on and reports the
// failure from its own later checks.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The read-me as the user reads it, written out here rather than taken from the code under test.
const QByteArray kReadMe =
    "Welcome to Zephyrola!\n"
    "\n"
    "Put your files in these folders:\n"
    "\n"
    "  Roms/<System>/     e.g. Roms/MAME/ for arcade ROMs, Roms/GCE Vectrex/ for Vectrex carts\n"
    "  Media/<System>/    your HyperSpin media pack (wheel art, videos, backgrounds)\n"
    "  Databases/<System>/  the HyperSpin XML game list for that system\n"
    "\n"
    "Zephyrola uses Debian's MAME (or one in Emulators/mame), so you only need to supply your own\n"
    "ROMs and media. Launch Zephyrola and pick which systems to show in Settings.";

} // namespace

class TestLibraryFolders : public QObject
{
    Q_OBJECT

private slots:
    void readMeText()
    {
        // Pins the expected text's length first, so that an edit to kReadMe itself shows up as a
        // failure of its own.
        QCOMPARE(kReadMe.size(), 464);
        const QByteArray text = libraryReadMeText();
        QCOMPARE(text, kReadMe);
        QCOMPARE(text.size(), 464);
        const QList<QByteArray> lines = text.split('\n');
        // Ten pieces because the text has nine newlines and no trailing one, so the last line
        // counts as a piece of its own.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[0], QByteArray("Welcome to Zephyrola!"));
        QVERIFY(lines[1].isEmpty() && lines[3].isEmpty() && lines[7].isEmpty());
        QVERIFY(lines[4].startsWith("  Roms/<System>/     e.g."));
        QVERIFY(lines[5].startsWith("  Media/<System>/    your"));
        QVERIFY(lines[6].startsWith("  Databases/<System>/  the"));
        QVERIFY(!text.endsWith('\n'));
    }

    // Every ROM folder the read-me names is one that the catalogue reads, and the place it names
    // for MAME is one where MAME is found.
    void readMeNamesFoldersThatAreRead()
    {
        const QString text = QString::fromUtf8(libraryReadMeText());
        QStringList romFolders;
        for (const BuiltInSystem &row : BuiltInSystem::all())
            romFolders << row.romFolder;
        static const QRegularExpression romFolder(QStringLiteral("Roms/([^/]+)/"));
        QStringList named;
        // Matches "Roms/<System>/", "Roms/MAME/" and "Roms/GCE Vectrex/" in that order. The
        // placeholder is dropped, so only real folder names remain to be checked.
        for (auto it = romFolder.globalMatch(text); it.hasNext();) {
            const QString folder = it.next().captured(1);
            if (folder != QLatin1String("<System>"))
                named << folder;
        }
        QCOMPARE(named, QStringList({"MAME", "GCE Vectrex"}));
        for (const QString &folder : named)
            QVERIFY2(romFolders.contains(folder), qPrintable(folder));
        // The "Vectrex" key's folder must be the exact spelling the read-me gives, spaces
        // included.
        QCOMPARE(BuiltInSystem::find(QStringLiteral("Vectrex"))->romFolder, named.last());

        QVERIFY(!text.contains(QLatin1String("built in")));
        // Against the read-me text this captures "mame" from "Emulators/mame". The executable is
        // then planted at <home>/Emulators/mame/mame.
        static const QRegularExpression emulatorFolder(QStringLiteral("Emulators/(\\w+)"));
        const QRegularExpressionMatch place = emulatorFolder.match(text);
        QVERIFY(place.hasMatch());
        QTemporaryDir home;
        const QString executable =
            home.path() + "/Emulators/" + place.captured(1) + QStringLiteral("/mame");
        QVERIFY(QDir().mkpath(QFileInfo(executable).path()));
        writeFile(executable, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(executable, QFile::ReadOwner | QFile::ExeOwner));
        LaunchEnvironment environment;
        environment.libraryRoot = home.path();
        // The resource folder and system executables are emptied so that the library root is the
        // only place findMAMEExecutable can find MAME.
        environment.resourceFolder.clear();
        environment.systemMAMEExecutables.clear();
        QCOMPARE(findMAMEExecutable(environment), std::optional<QString>(executable));
    }

    // Each "before" value is "kind:argument", set up in folders() before createLibraryFolders
    // runs. "folders" lists the subfolders expected as directories afterwards, where "" stands for
    // the root itself. "readMe" is the expected read-me content, empty where no readable file
    // should exist.
    void folders_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QByteArray>("readMe");

        const QStringList all{"", "Roms", "Media", "Databases", "Bezels", "Emulators"};
        QTest::newRow("empty home") << "" << all << kReadMe;
        QTest::newRow("edited read-me is kept")
            << "readme:my own notes" << all << QByteArray("my own notes");
        QTest::newRow("file named Media does not stop the others")
            << "file:Media" << QStringList{"", "Roms", "Databases", "Bezels", "Emulators"}
            << kReadMe;
        QTest::newRow("file named Zephyrola: nothing can be made")
            << "rootfile" << QStringList{} << QByteArray();
        QTest::newRow("existing folders and their files stay")
            << "keep:Roms/MAME/pacman.zip" << all << kReadMe;
        // A directory cannot be opened as a file, so readAll returns empty and proves the
        // directory was not replaced.
        QTest::newRow("folder named like the read-me is left alone")
            << "dir:READ ME FIRST.txt" << all << QByteArray();
        QTest::newRow("dangling link named like the read-me is left alone")
            << "link:READ ME FIRST.txt" << all << QByteArray();
    }

    void folders()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, folders);
        QFETCH(QByteArray, readMe);

        QTemporaryDir home;
        const QString root = home.path() + "/Zephyrola";
        const QString kind = before.section(':', 0, 0);
        // section(':', 1) keeps everything after the first colon, so an argument may itself hold
        // colons or slashes, as in "Roms/MAME/pacman.zip".
        const QString arg = before.section(':', 1);
        // With a plain file at the root path, nothing can be created beneath it. The file must
        // also survive with its content.
        if (kind == "rootfile") {
            writeFile(root, "not a folder");
        } else if (!kind.isEmpty()) {
            QDir().mkpath(root);
            if (kind == "readme") {
                writeFile(root + "/READ ME FIRST.txt", arg.toUtf8());
            } else if (kind == "file") {
                writeFile(root + "/" + arg, "x");
            } else if (kind == "keep") {
                QDir().mkpath(QFileInfo(root + "/" + arg).path());
                writeFile(root + "/" + arg, "rom");
            } else if (kind == "dir") {
                QDir().mkpath(root + "/" + arg);
            } else if (kind == "link") {
                QFile::link(root + "/nowhere", root + "/" + arg);
            }
        }

        // Result is judged only by its effects on disk; any return value is not looked at.
        createLibraryFolders(root);

        for (const QString &sub :
             QStringList{"", "Roms", "Media", "Databases", "Bezels", "Emulators"}) {
            const QString path = sub.isEmpty() ? root : root + "/" + sub;
            QVERIFY2(QFileInfo(path).isDir() == folders.contains(sub), qPrintable(path));
        }
        if (kind == "file")
            QCOMPARE(readAll(root + "/Media"), QByteArray("x"));
        if (kind == "keep")
            QCOMPARE(readAll(root + "/" + arg), QByteArray("rom"));
        if (kind == "rootfile")
            QCOMPARE(readAll(root), QByteArray("not a folder"));
        if (kind == "link")
            QVERIFY(QFileInfo(root + "/" + arg).isSymLink());
        // Covers all rows. The expected text is there when the function wrote or kept a read-me,
        // and empty when the read-me name was taken by a directory or link, or when there was no
        // root.
        QCOMPARE(readAll(root + "/READ ME FIRST.txt"), readMe);
        // Nothing but what was asked for is left behind (no temporary files).
        const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                         QDir::Hidden | QDir::System);
        // QDir::Hidden and QDir::System make hidden files and broken symlinks show up too, so a
        // leftover temporary file or link would fail here.
        for (const QString &entry : entries)
            QVERIFY2(QStringList(
                         {"Roms", "Media", "Databases", "Bezels", "Emulators", "READ ME FIRST.txt"})
                         .contains(entry),
                     qPrintable(entry));
    }

    // Runs twice on the same root: the first run writes the read-me, and the second must not
    // overwrite the user's edit.
    void secondRunKeepsAnEditedReadMe()
    {
        QTemporaryDir home;
        const QString root = home.path() + "/Zephyrola";
        createLibraryFolders(root);
        QCOMPARE(readAll(root + "/READ ME FIRST.txt"), libraryReadMeText());
        writeFile(root + "/READ ME FIRST.txt", "edited");
        createLibraryFolders(root);
        QCOMPARE(readAll(root + "/READ ME FIRST.txt"), QByteArray("edited"));
    }

    void defaultRootIsInHome() { QCOMPARE(defaultLibraryRoot(), QDir::homePath() + "/Zephyrola"); }
};

ZEPHYROLA_TEST_MAIN(TestLibraryFolders)
#include "tst_libraryfolders.moc"
