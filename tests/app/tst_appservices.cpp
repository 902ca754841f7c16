/*
 * Checks the services object the program wires at start: each test builds an AppServices from
 * fresh AppSettings and looks at one service through its accessors. The engine test checks that
 * the engine receives the same instances the services own. The singleton rows check the warning
 * each singleton gives when an engine has none. Other tests cover the image cache cap read from
 * the real preference store, the theme loader's folders, and removal of unpacking leftovers from
 * the real theme cache. The final test runs a stub ffmpeg from the temporary folder and must stay
 * last, because it runs and quits the application's event loop.
 */
#include "TestMain.h"
#include "app/AppServices.h"
#include "app/AppWiring.h"
#include "base/EngineServices.h"
#include "core/AppSettings.h"
#include "core/EmulatorVersions.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "core/VideoConversionManager.h"
#include "editor/EditorWorker.h"
#include "frontend/ControllerManager.h"
#include "frontend/LibraryPaths.h"
#include "frontend/PlatformQmlTypes.h"
#include "platform/BluetoothPairing.h"
#include "state/CoreQmlTypes.h"
#include "themes/ImageSources.h"
#include "themes/ThemeLoader.h"

#include <QFile>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>

using namespace zephyrola;

namespace {

// Makes the parent folders first so fixtures can name nested paths, and is true only when the file
// opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so a missing pid file parses as 0 when polled.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signal 0 sends nothing and only checks that the process exists and may be signalled; pid 0 or
// below would address process groups with kill, so it is refused first.
bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// The program's long-lived services as its wiring builds them: each made once, from the user's
// preferences, and ended with the program.
class TestAppServices : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The last test writes its library, pid file and stub ffmpeg inside this folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The window's engine is given the program's own services, which its views and singletons
    // take from it.
    void engineGetsTheProgramsServices()
    {
        AppServices services(std::make_unique<AppSettings>());
        QQmlEngine engine;
        provideToEngine(&engine, services);
        // Comparing addresses shows the engine holds the very objects the services own, not others
        // of the same type.
        QCOMPARE(providedService<ImageCache>(&engine), &services.imageCache());
        QCOMPARE(providedService<ThemeLoader>(&engine), &services.themes());
        QCOMPARE(providedService<EditorWorker>(&engine), &services.editorWorker());
        // listings() is a shared pointer, so its raw pointer is compared.
        QCOMPARE(providedService<FolderListingCache>(&engine), services.listings().get());
        QCOMPARE(providedService<EmulatorVersions>(&engine), &services.emulatorVersions());
        QCOMPARE(providedService<ControllerManager>(&engine), &services.controller());
        QCOMPARE(providedService<BluetoothPairing>(&engine), &services.pairing());
        // Nothing is read or polled before a view asks.
        QVERIFY(!services.emulatorVersions().isLoaded());
        QVERIFY(!services.controller().isPolling());
    }

    // An engine that was given no services still makes each singleton, and each says once what
    // is missing and what goes without it.
    void singletonWithoutItsServiceWarns_data()
    {
        QTest::addColumn<QString>("singleton");
        QTest::addColumn<QString>("warning");
        QTest::newRow("controller manager")
            << "ControllerManager"
            << "controller manager was provided to the engine: controllers";
        QTest::newRow("Bluetooth pairing")
            << "BluetoothPairing"
            << "Bluetooth pairing was provided to the engine: the sheet";
        QTest::newRow("emulator versions")
            << "EmulatorVersions"
            << "emulator versions was provided to the engine: the sheet";
        QTest::newRow("library paths")
            << "LibraryPaths"
            << "folder listing cache was provided to the engine: front-end";
        QTest::newRow("image sources") << "ImageSources"
                                       << "image cache was provided to the engine: pictures";
    }
    void singletonWithoutItsServiceWarns()
    {
        QFETCH(QString, singleton);
        QFETCH(QString, warning);
        QQmlEngine engine;
        // The expected warning is matched from its start, with its text escaped so characters such
        // as '-' and ':' match literally; failOnWarning then fails the row on any other warning
        // beginning "no ", so a second warning fails the row.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^no " + QRegularExpression::escape(warning)));
        QTest::failOnWarning(QRegularExpression("^no "));
        std::unique_ptr<QObject> made;
        // The first three singletons are null without their service, while LibraryPaths and
        // ImageSources still make an object, which `made` deletes when the row ends.
        if (singleton == u"ControllerManager") {
            QCOMPARE(ControllerManager::create(&engine, &engine), nullptr);
        } else if (singleton == u"BluetoothPairing") {
            QCOMPARE(qml::BluetoothPairingType::create(&engine, &engine), nullptr);
        } else if (singleton == u"EmulatorVersions") {
            QCOMPARE(qml::EmulatorVersionsSingleton::create(&engine, &engine), nullptr);
        } else if (singleton == u"LibraryPaths") {
            made.reset(LibraryPaths::create(&engine, &engine));
            // Without the listing cache a front-end picture resolves to an empty URL rather than a
            // path.
            QCOMPARE(qobject_cast<LibraryPaths *>(made.get())->frontendImage("Exit.png"), QUrl());
        } else {
            made.reset(ImageSources::create(&engine, &engine));
            QVERIFY(made);
        }
    }

    // The image cache takes its cap from the preference.
    void imageCacheCap_data()
    {
        QTest::addColumn<QVariant>("megabytes");
        QTest::addColumn<qint64>("expected");
        // 64 megabytes becomes 64 × 1024 × 1024 = 67108864 bytes; the missing, non-numeric and
        // zero rows all fall back to the default.
        QTest::newRow("preference set") << QVariant(64) << qint64(64) * 1024 * 1024;
        QTest::newRow("no preference") << QVariant() << ImageCache::defaultMaxBytes;
        QTest::newRow("not a number") << QVariant("lots") << ImageCache::defaultMaxBytes;
        QTest::newRow("zero") << QVariant(0) << ImageCache::defaultMaxBytes;
    }
    void imageCacheCap()
    {
        QFETCH(QVariant, megabytes);
        QFETCH(qint64, expected);
        {
            // The store sits in its own scope so it is destroyed, and its value written, before
            // the services read the preference.
            QSettings store(QStringLiteral("zephyrola"), QStringLiteral("Zephyrola"));
            if (megabytes.isValid())
                store.setValue(ImageCache::maxMegabytesKey, megabytes);
            else
                store.remove(ImageCache::maxMegabytesKey);
        }
        AppServices services(std::make_unique<AppSettings>());
        ImageCache *program = &services.imageCache();
        // A second call returns the same cache, not a new one.
        QCOMPARE(&services.imageCache(), program);
        QCOMPARE(program->maxBytes(), expected);
        QCOMPARE(program->pool()->objectName(), QStringLiteral("com.zephyrola.imagecache"));
        // A cache made directly, not through the services, keeps the default even when the row set
        // the preference to 64.
        QCOMPARE(ImageCache().maxBytes(), ImageCache::defaultMaxBytes);
    }

    // The theme loader: on the user's library and cache folders, with the program's one cache of
    // folder listings.
    void themeLoaderInstance()
    {
        AppServices services(std::make_unique<AppSettings>());
        const ThemeLoader::Options &options = services.themes().options();
        QCOMPARE(options.listings, services.listings());
        QCOMPARE(options.libraryRoot, QDir::homePath() + "/Zephyrola");
        QCOMPARE(options.cacheRoot,
                 QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                     "/ZephyrolaThemes");
        QCOMPARE(options.maxThemeXmlBytes, ThemeLoader::defaultMaxThemeXmlBytes);
    }

    // At start the unpacking folders a killed run left in the theme cache go; those of a process
    // still running (process 1) and the unpacked themes stay.
    void themeLeftoversGoAtStart()
    {
        const QString cache =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
            "/ZephyrolaThemes";
        // Folders carry a process number after ".unpack-" or ".old-": those with 2147483646 are
        // expected to be removed, the one with 1 kept, and a plain theme folder is never touched.
        QVERIFY(writeFile(cache + "/.unpack-2147483646-dead/Theme.xml", "x"));
        QVERIFY(writeFile(cache + "/.old-2147483646-dead/Background.png", "x"));
        QVERIFY(writeFile(cache + "/.unpack-1-running/Theme.xml", "x"));
        QVERIFY(writeFile(cache + "/MAME-pacman/Theme.xml", "x"));
        AppServices services(std::make_unique<AppSettings>());
        services.removeThemeLeftovers();
        // Removal may end after the call returns, so this polls until both folders are gone.
        QTRY_VERIFY(!QFileInfo::exists(cache + "/.unpack-2147483646-dead") &&
                    !QFileInfo::exists(cache + "/.old-2147483646-dead"));
        QVERIFY(QFileInfo::exists(cache + "/.unpack-1-running/Theme.xml"));
        QVERIFY(QFileInfo::exists(cache + "/MAME-pacman/Theme.xml"));
        // The kept folder is in the real cache folder, so the test removes it by hand.
        QVERIFY(QDir(cache + "/.unpack-1-running").removeRecursively());
    }

    // The conversion service: idle until asked, on-demand work on the one serial queue.
    void videoConversionInstance()
    {
        AppServices services(std::make_unique<AppSettings>());
        VideoConversionManager *program = &services.videoConversion();
        QVERIFY(program);
        QCOMPARE(&services.videoConversion(), program);
        QVERIFY(!program->isRunning());
        QCOMPARE(program->total(), 0);
        QCOMPARE(program->done(), 0);
        QCOMPARE(program->status(), QString());
        QCOMPARE(VideoConversionManager::queue()->objectName(),
                 QStringLiteral("com.zephyrola.videoconvert"));
        // The conversion queue is static and shared, with one thread, so conversions run one after
        // another.
        QCOMPARE(VideoConversionManager::queue()->maxThreadCount(), 1);
    }

    // Last, since it quits the application: quitting while ffmpeg runs for the program's
    // conversion service ends ffmpeg and leaves no partial file.
    void quittingStopsTheVideoConversion()
    {
        const QString library = m_dir.path() + "/Zephyrola";
        const QString videos = library + "/Media/MAME/Video";
        const QString flv = videos + "/quit.flv";
        const QString pidPath = m_dir.path() + "/ffmpeg.pid";
        const QString stub = m_dir.path() + "/bin/ffmpeg";
        QVERIFY(writeFile(flv, "the only copy"));
        // An ffmpeg that starts its output and then hangs.
        QVERIFY(writeFile(stub, "#!/bin/sh\necho $$ > '" + pidPath.toUtf8() +
                                    "'\nfor out; do :; done\n"
                                    "head -c 4000 /dev/zero > \"$out\"\nexec sleep 600\n"));
        // The stub must be executable before the manager can start it.
        QVERIFY(QFile::setPermissions(stub, QFile::permissions(stub) | QFileDevice::ExeOwner));

        AppServices services(std::make_unique<AppSettings>());
        VideoConversionManager *program = &services.videoConversion();
        program->setLibraryRoot(library);
        program->setFFmpegCandidates({stub});
        program->convertIfNeeded(QUrl::fromLocalFile(flv));
        // Until the stub has written its pid the file reads as 0, so this waits up to 20 seconds
        // for a positive number.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(pidPath).trimmed().toLongLong() > 0, 20000);
        const qint64 pid = readFile(pidPath).trimmed().toLongLong();
        QVERIFY(processExists(pid));

        // The zero-delay timer queues the quit so exec starts the loop and returns once the quit
        // runs; the checks below see what quitting left.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();

        QVERIFY(program->isStopped());
        QVERIFY(!processExists(pid));
        // Hidden files are listed too, so neither the 4000-byte output nor any hidden temporary
        // may remain beside the source.
        QCOMPARE(QDir(videos).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"quit.flv"});
        // The source video must be left unchanged, byte for byte.
        QCOMPARE(readFile(flv), QByteArray("the only copy"));
    }
};

ZEPHYROLA_TEST_MAIN(TestAppServices)
#include "tst_appservices.moc"
