/*
 * Drives the settings sheet of the root view as a user would, with keys, clicks and typing in a
 * real window. It checks what each control stores in AppSettings and does to AppState, the video
 * conversion, the cloud sign-in and sync, the controller row and the emulator captions. open
 * builds a fresh settings store, app state, conversion manager and cloud fixture for each test and
 * hands them to a FrontEndHarness as the view's properties; the lookup helpers find controls by
 * object name, and click scrolls the sheet's column before clicking. Game lists are read through
 * the program's runner on a pool the test owns, each read noting its thread, so tests can check
 * that reads leave the GUI thread. The library made once in initTestCase holds two game lists and
 * one wheel image that several tests count on.
 */
#include "../cloud/SignInFixture.h"
#include "../frontend/FrontEndStandIns.h"
#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "TestMain.h"
#include "app/AppWiring.h"
#include "cloud/ArtSyncManager.h"
#include "cloud/DriveRequests.h"
#include "core/EmulatorVersions.h"
#include "core/FolderListingCache.h"
#include "core/VideoConversionManager.h"
#include "frontend/ControllerManager.h"
#include "platform/BluetoothPairing.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <optional>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

namespace {

// A controller the test plugs in and out.
class PluggableSource : public ControllerInputSource
{
public:
    // The test flips this and then calls poll to plug or unplug the pad; both read methods follow
    // it.
    bool connected = false;
    // Returned as the controller's name while connected; the status row is expected to show it
    // word for word.
    QString name = "8BitDo Pro 2";

    void acquire() override {}
    void release() override {}
    bool update() override { return true; }
    std::optional<QString> firstControllerName() const override
    {
        return connected ? std::optional<QString>(name) : std::nullopt;
    }
    std::optional<GamepadState> readFirst() const override
    {
        return connected ? std::optional<GamepadState>(GamepadState()) : std::nullopt;
    }
};

// The sign-in over a fake Google and a sync into the test's library; signed in only when asked.
struct CloudFixture : zephyrola::test::SignInFixture
{
    // Made after make(), from the fixture's auth, network and clock, and syncing into the test's
    // library.
    std::unique_ptr<ArtSyncManager> sync;

    CloudFixture(AppSettings *settings, const QString &library, bool signedIn,
                 bool configured = true)
    {
        // Indexing the map creates an empty ROOT folder in the fake Google, the folder the syncing
        // row's link points at.
        google.folders[QStringLiteral("ROOT")];
        if (signedIn)
            storeToken(3600, QStringLiteral("player@example.com"));
        // A non-empty string is passed only for the unconfigured rows of cloudRows.
        make(configured ? QString() : QStringLiteral("not-a-client"));
        sync = std::make_unique<ArtSyncManager>(auth.get(), settings, &network, &clock, library);
        // Two minutes, longer than any wait in these tests, so a stalled fake request stays
        // pending for the whole test.
        sync->requests()->setTransferTimeout(120000);
    }
};

// Records what the desktop was asked to open.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Filled by open, which QDesktopServices calls by name once this object is registered as the
    // handler for a scheme.
    QList<QUrl> urls;
public slots:
    // Must stay a slot: setUrlHandler invokes it by its name.
    void open(const QUrl &url) { urls << url; }
};

// Sends the press and the release straight to the window with the given text, as a real keystroke
// carries it; the Ctrl+comma test passes "," this way.
void press(QQuickWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString &text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QGuiApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(window, &up);
}

// One key click per character, by its Latin-1 code; enough for the plain ASCII the tests type.
void typeText(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

class TestSettingsView : public QObject
{
    Q_OBJECT

    LibraryFixture *m_lib = nullptr;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<VideoConversionManager> m_conversion;
    std::unique_ptr<CloudFixture> m_cloud;
    std::unique_ptr<FrontEndHarness> m_view;
    // Guards m_readThreads, which pool threads append to while the test thread reads or clears it.
    QMutex m_readMutex;
    // Ids of the threads that ran game-list reads since the last clearReadThreads.
    QList<Qt::HANDLE> m_readThreads;
    // Where the program's runner reads the game lists (a read still running goes before the two
    // above).
    QThreadPool m_gameLists;
    // Returns a copy taken under the lock, so the caller can inspect it while reads go on.
    QList<Qt::HANDLE> readThreads()
    {
        QMutexLocker lock(&m_readMutex);
        return m_readThreads;
    }
    void clearReadThreads()
    {
        QMutexLocker lock(&m_readMutex);
        m_readThreads.clear();
    }

    // The root view over the test's library, with MAME and NES enabled, and its sheet open unless
    // told otherwise.
    void open(bool showSheet = true, bool signedIn = false, bool configured = true)
    {
        // The view goes first, then the cloud, then the state, so nothing still shown holds an
        // object that is already gone.
        m_view.reset();
        m_cloud.reset();
        m_state.reset();
        // These four start disabled; systemSwitches later expects this list, less SNES and plus
        // the two it turns off, in the store.
        m_settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "SNES", "SMS"});
        m_state = std::make_unique<AppState>(m_settings.get(), m_lib->root(),
                                             std::make_shared<FolderListingCache>());
        // Game lists are read the program's way, on its worker; the test notes where.
        m_state->setGameListRunner([this](std::function<AppState::GameList()> read,
                                          QObject *context,
                                          std::function<void(const AppState::GameList &)> done) {
            // The program's own runner over the test's pool; the wrapped read records its thread
            // under the lock before reading.
            gameListRunner(m_gameLists)(
                [this, read = std::move(read)] {
                    {
                        QMutexLocker lock(&m_readMutex);
                        m_readThreads << QThread::currentThreadId();
                    }
                    return read();
                },
                context, std::move(done));
        });
        // Systems are loaded before the view is built over the state.
        m_state->reloadSystems();
        m_conversion =
            std::make_unique<VideoConversionManager>(std::make_shared<FolderListingCache>());
        m_conversion->setLibraryRoot(m_lib->root());
        // Only this path is tried for ffmpeg; conversionProgressOnceCounted writes a script there,
        // other tests leave it absent.
        m_conversion->setFFmpegCandidates({m_lib->path("ffmpeg-stub")});
        m_cloud =
            std::make_unique<CloudFixture>(m_settings.get(), m_lib->root(), signedIn, configured);
        // Waits for the stored token to be taken up, so the sheet opens already signed in.
        if (signedIn)
            QTRY_VERIFY_WITH_TIMEOUT(m_cloud->auth->isSignedIn(), 20000);
        m_state->setShowSettings(showSheet);
        // The four objects become the root view's properties under the names it binds to; 1280 by
        // 800 leaves room for the 600 by 560 sheet that opensWithCtrlComma expects.
        m_view = std::make_unique<FrontEndHarness>(
            "RootView",
            QVariantMap{{"appState", QVariant::fromValue(m_state.get())},
                        {"videoConv", QVariant::fromValue<QObject *>(m_conversion.get())},
                        {"driveAuth", QVariant::fromValue(m_cloud->auth.get())},
                        {"artSync", QVariant::fromValue(m_cloud->sync.get())}},
            QSize(1280, 800));
        QVERIFY2(m_view->ok(), qPrintable(m_view->error()));
        QVERIFY(m_view->show());
        // Key presses go to the window, so it must be the focus window before any test presses.
        m_view->window()->requestActivate();
        QTRY_VERIFY(QGuiApplication::focusWindow() == m_view->window());
        if (showSheet)
            QTRY_VERIFY(sheetOpen());
    }

    // Returns null when no item has the name, as for settingsView before the sheet is first
    // opened.
    QQuickItem *item(const QString &name) const
    {
        // The sheet lives in the window's popup layer, not under the root view.
        return ViewHarness::find(m_view->window()->contentItem(), name);
    }
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // Shown and enabled: the user can act on it.
    bool enabled(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() && found->isEnabled();
    }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        // Hidden or missing items read as "<hidden>", so comparing against expected text fails
        // instead of matching an empty string.
        return found && found->isVisible() ? found->property("text").toString() : "<hidden>";
    }
    bool sheetOpen() const
    {
        // A missing sheet or view counts as closed; the popup must report opened and the view be
        // visible.
        QObject *sheet = m_view->root()->property("settingsSheet").value<QObject *>();
        QQuickItem *view = item("settingsView");
        return sheet && sheet->property("opened").toBool() && view && view->isVisible();
    }

    // Scrolls the sheet so the item is in view and clicks its middle, as the user would.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QQuickItem *scroller = item("settingsScroll");
        QVERIFY(scroller);
        // The target's rectangle in the scroller's coordinates; a top below 0 or a bottom past the
        // height means part of it is out of view.
        const QRectF inView = target->mapRectToItem(scroller, target->boundingRect());
        if (inView.top() < 0 || inView.bottom() > scroller->height()) {
            // The largest contentY that still ends at the column's end; held at 0 below when the
            // column fits.
            const double most = scroller->property("contentHeight").toDouble() - scroller->height();
            // Puts the target's top 24 px below the scroller's top. Example: contentY 100 and a
            // target top at -50 give 100 - 50 - 24 = 26, then clamped into 0..most.
            const double y = scroller->property("contentY").toDouble() + inView.top() - 24;
            scroller->setProperty("contentY", std::clamp(y, 0.0, std::max(most, 0.0)));
        }
        // Mapped after the scroll, so the click lands where the item now is.
        const QPointF middle =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, middle.toPoint());
    }

    // Writes a stand-in ffmpeg that notes each run and waits (at most a minute) for the test to
    // let it finish.
    void writeFFmpegStub()
    {
        // Whichever way the wait ends the script exits with status 1, so each run counts as
        // failed; the log gets one line per run.
        const QString stub = m_lib->write(
            "ffmpeg-stub", QString("#!/bin/sh\n"
                                   "echo run >> '%1'\n"
                                   "i=0\n"
                                   "while [ ! -e '%2' ] && [ $i -lt 600 ]; do sleep 0.1; "
                                   "i=$((i+1)); done\n"
                                   "exit 1\n")
                               .arg(m_lib->path("ffmpeg-runs"), m_lib->path("ffmpeg-release"))
                               .toUtf8());
        // Owner-only read, write and execute, so the conversion can run the script.
        QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Removes the run log and release file from an earlier test, so counts start at zero and
        // the script waits.
        QFile::remove(m_lib->path("ffmpeg-runs"));
        QFile::remove(m_lib->path("ffmpeg-release"));
    }
    int ffmpegRuns() const
    {
        QFile runs(m_lib->path("ffmpeg-runs"));
        // One line per run; a missing log means no run yet.
        return runs.open(QIODevice::ReadOnly) ? int(runs.readAll().count('\n')) : 0;
    }

private slots:
    void initTestCase()
    {
        // Software rendering, set before any view exists, so the window draws without a GPU.
        qputenv("QT_QUICK_BACKEND", "software");
        m_lib = new LibraryFixture;
        // No system bus: the pair button must never reach this machine's Bluetooth.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_lib->path("no-bus").toUtf8());
        // MAME's list: three games, only Amidar has wheel art.
        m_lib->writeGameList(
            "MAME", {{"amidar", "Amidar"}, {"bzone", "Battlezone"}, {"crush", "Crush Roller"}});
        // Only Amidar gets wheel art, so hiding art-less games leaves one of MAME's three.
        m_lib->writeImage("Media/MAME/Images/Wheel/amidar.png");
        // NES's list gives the wheel its second enabled system.
        m_lib->writeGameList("Nintendo Entertainment System", {{"smb", "Super Mario Bros."}});
    }
    void cleanupTestCase()
    {
        // Same order as in open, and all before the library whose files they use is deleted.
        m_view.reset();
        m_cloud.reset();
        m_conversion.reset();
        m_state.reset();
        delete m_lib;
    }

    void opensWithCtrlComma()
    {
        open(false);
        // With the sheet closed the settings view does not exist yet.
        QVERIFY(!item("settingsView"));
        // Sets showSettings at once; the sheet opens after the event loop runs.
        press(m_view->window(), Qt::Key_Comma, Qt::ControlModifier, ",");
        QVERIFY(m_state->showSettings());
        QTRY_VERIFY(sheetOpen());
        QCOMPARE(text("settingsTitle"), QString("Zephyrola Settings"));
        // The seven sections, in order down the column.
        const QStringList order{"displaySection", "controllerSection", "themesSection",
                                "systemsSection", "librarySection",    "previewSection",
                                "cloudSection"};
        // Each section must lie lower than the one before; -1 lets the first pass even at y 0.
        double lastY = -1;
        for (const QString &name : order) {
            QQuickItem *section = item(name);
            QVERIFY2(section, qPrintable(name));
            QVERIFY2(section->y() > lastY, qPrintable(name));
            lastY = section->y();
        }
        QCOMPARE(text("cloudSectionTitle"), QString("Cloud Media Sync"));
        QQuickItem *view = item("settingsView");
        QCOMPARE(view->size(), QSizeF(600, 560));
        // Switches sit at the right edge of their section.
        QQuickItem *section = item("displaySection");
        // The switch's right edge, mapped into the section, must equal the section's width.
        QQuickItem *control = item("fullScreenSwitch");
        QCOMPARE(control->mapRectToItem(section, control->boundingRect()).right(),
                 section->width());
    }

    void closes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Done") << "done";
        QTest::newRow("Return") << "return";
        QTest::newRow("Enter on the keypad") << "enter";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Return while typing the folder link") << "return in field";
        QTest::newRow("Return while the shader picker has the focus") << "return in picker";
        QTest::newRow("the flag cleared elsewhere") << "flag";
    }
    // Each row closes the sheet one way and expects exactly one change of showSettings.
    void closes()
    {
        QFETCH(QString, how);
        open();
        QSignalSpy flag(m_state.get(), &AppState::showSettingsChanged);
        if (how == "done")
            click("doneButton");
        else if (how == "return")
            press(m_view->window(), Qt::Key_Return);
        else if (how == "enter")
            press(m_view->window(), Qt::Key_Enter);
        else if (how == "escape")
            press(m_view->window(), Qt::Key_Escape);
        else if (how == "return in field") {
            // The field gets its focus by a click; Return in it must still close the sheet.
            click("driveLinkField");
            QTRY_VERIFY(item("driveLinkField")->hasActiveFocus());
            press(m_view->window(), Qt::Key_Return);
        } else if (how == "return in picker") {
            // Focused without opening its list, so Return closes the sheet;
            // returnInTheOpenShaderListChooses covers the open list.
            item("shaderPicker")->forceActiveFocus();
            QTRY_VERIFY(item("shaderPicker")->hasActiveFocus());
            press(m_view->window(), Qt::Key_Return);
        } else
            m_state->setShowSettings(false);
        QTRY_VERIFY(!m_state->showSettings());
        QTRY_VERIFY(!sheetOpen());
        // One change only: closing must not toggle the flag twice.
        QCOMPARE(flag.count(), 1);
        // The keyboard is the front end's again: Down moves the wheel.
        const int before = m_state->systemIndex();
        // After closing, Down must reach the front end and step the wheel by one.
        press(m_view->window(), Qt::Key_Down);
        QCOMPARE(m_state->systemIndex(), before + 1);
    }

    // An open shader list takes Return to choose; the sheet stays open.
    void returnInTheOpenShaderListChooses()
    {
        open();
        // Starting at off, one Down in the open list chooses crtGeom.
        m_settings->setShaderRawValue("off");
        QQuickItem *picker = item("shaderPicker");
        picker->forceActiveFocus();
        QTRY_VERIFY(picker->hasActiveFocus());
        QObject *list = picker->property("popup").value<QObject *>();
        // Space opens the picker's list.
        press(m_view->window(), Qt::Key_Space);
        QTRY_VERIFY(list->property("opened").toBool());
        press(m_view->window(), Qt::Key_Down);
        press(m_view->window(), Qt::Key_Return);
        // The list hides on the choice while the sheet stays open, so Return went to the list.
        QTRY_VERIFY(!list->property("visible").toBool());
        QCOMPARE(m_settings->shaderRawValue(), QString("crtGeom"));
        QVERIFY(m_state->showSettings());
        QVERIFY(sheetOpen());
    }

    // In a window shorter and narrower than the sheet, the sheet fits the window and its column
    // scrolls down to its last control.
    void shortWindowReachesTheLastControl_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("700x480") << QSize(700, 480);
        QTest::newRow("560x400") << QSize(560, 400);
    }
    void shortWindowReachesTheLastControl()
    {
        QFETCH(QSize, size);
        open();
        // Both sizes are smaller than the 600 by 560 sheet in width or height.
        m_view->resize(size);
        QQuickItem *view = item("settingsView");
        QTRY_VERIFY(QRectF(QPointF(0, 0), QSizeF(size)).contains(ViewHarness::sceneRect(view)));
        QQuickItem *scroller = item("settingsScroll");
        const QRectF window(QPointF(0, 0), QSizeF(size));
        // The last control of the column: the sync button, or the sync status under it.
        QQuickItem *last = item("syncButton");
        // When syncStatus shows it sits below the button, so it is the last control.
        if (shown("syncStatus"))
            last = item("syncStatus");
        // The column must be taller than the scroller, or there would be nothing to scroll.
        QTRY_VERIFY(scroller->property("contentHeight").toDouble() > scroller->height());
        // Scrolls to the end: contentY becomes contentHeight minus the scroller's height.
        scroller->setProperty("contentY",
                              scroller->property("contentHeight").toDouble() - scroller->height());
        const QRectF inView = last->mapRectToItem(scroller, last->boundingRect());
        QVERIFY2(inView.top() >= 0 && inView.bottom() <= scroller->height(),
                 qPrintable(QString("%1 to %2 of %3")
                                .arg(inView.top())
                                .arg(inView.bottom())
                                .arg(scroller->height())));
        QVERIFY(window.contains(ViewHarness::sceneRect(last)));
        QVERIFY(window.contains(ViewHarness::sceneRect(item("doneButton"))));
        // A screenshot per size, to look at by eye.
        m_view->window()->grabWindow().save(zephyrola::test::screenshotPath(
            QString("settings-short-%1x%2").arg(size.width()).arg(size.height())));
    }

    // Tab walks the controls and the column follows, down to the last one.
    void tabScrollsTheFocusIntoView()
    {
        open();
        QQuickItem *scroller = item("settingsScroll");
        QCOMPARE(scroller->property("contentY").toDouble(), 0.0);
        QQuickItem *field = item("driveLinkField");
        // At most 40 Tabs, ending as soon as the field has the focus.
        for (int i = 0; i < 40 && !field->hasActiveFocus(); ++i)
            press(m_view->window(), Qt::Key_Tab);
        QVERIFY(field->hasActiveFocus());
        const QRectF inView = field->mapRectToItem(scroller, field->boundingRect());
        QVERIFY(inView.top() >= 0);
        QVERIFY(inView.bottom() <= scroller->height());
        // The column must have scrolled to bring the field into view.
        QVERIFY(scroller->property("contentY").toDouble() > 0);
        QVERIFY(sheetOpen());
    }

    void wheelStaysBehindTheSheet()
    {
        open();
        const int before = m_state->systemIndex();
        // These keys would move or enter the wheel if the sheet let them through.
        for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Backspace})
            press(m_view->window(), key);
        QCOMPARE(m_state->systemIndex(), before);
        QVERIFY(!m_state->inGameList());
        QVERIFY(sheetOpen());
    }

    void fullScreenSwitchesAtOnce()
    {
        open();
        QVERIFY(!m_settings->fullScreen());
        click("fullScreenSwitch");
        QVERIFY(m_settings->fullScreen());
        // Stored at once in the settings store, not only in memory.
        QCOMPARE(m_settings->store()->value(AppSettings::fullScreenKey).toBool(), true);
        // The window follows after the event loop runs, so the check waits for it.
        QTRY_COMPARE(m_view->window()->visibility(), QWindow::FullScreen);
        QVERIFY(item("fullScreenSwitch")->property("checked").toBool());
        click("fullScreenSwitch");
        QVERIFY(!m_settings->fullScreen());
        QTRY_VERIFY(m_view->window()->visibility() != QWindow::FullScreen);
        QVERIFY(!item("fullScreenSwitch")->property("checked").toBool());
    }

    void shaderPicker_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Each row starts from a stored value and presses one key on the focused picker; stored is
        // the saved raw value, shown the picker's text.
        QTest::newRow("light to heavy") << "crtGeom" << int(Qt::Key_Down) << "crtGeomDeluxe"
                                        << "CRT-Geom Deluxe (heavy)";
        QTest::newRow("light to off") << "crtGeom" << int(Qt::Key_Up) << "off"
                                      << "Off (sharp)";
        QTest::newRow("off to light") << "off" << int(Qt::Key_Down) << "crtGeom"
                                      << "CRT-Geom (light)";
    }
    void shaderPicker()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // The sheet is closed while the start value is set, so the picker first shows it when the
        // sheet opens.
        open(false);
        m_settings->setShaderRawValue(start);
        m_state->setShowSettings(true);
        QTRY_VERIFY(sheetOpen());
        QQuickItem *picker = item("shaderPicker");
        picker->forceActiveFocus();
        // Up or Down on the focused, closed picker changes the choice at once, with no list
        // opened.
        press(m_view->window(), key);
        QCOMPARE(m_settings->shaderRawValue(), stored);
        // Stored for the next launch: the emulators read the preference when they start.
        QCOMPARE(m_settings->store()->value(AppSettings::shaderKey).toString(), stored);
        QCOMPARE(picker->property("displayText").toString(), shown);
        // The picker follows the preference again afterwards.
        m_settings->setShaderRawValue("off");
        QCOMPARE(picker->property("displayText").toString(), QString("Off (sharp)"));
        // ares 126 takes no shader: the caption says so rather than promising it.
        QCOMPARE(text("shaderCaption"),
                 QString("Applied to MAME; takes effect next time you launch a game. ares 126 "
                         "(Debian 12) has no shaders and ignores it."));
    }

    void hideGamesReentersTheList()
    {
        open(false);
        // Enters MAME, selects the third game and opens the alphabet menu, so the switch has both
        // to undo.
        m_state->enterSelectedSystem();
        QTRY_COMPARE(m_state->gameCount(), 3);
        m_state->move(2);
        m_state->openAlphabetMenu();
        QVERIFY(m_state->alphabetMode());
        m_state->setShowSettings(true);
        QTRY_VERIFY(sheetOpen());
        // Drops the read from entering the system, so only the re-entry's read is counted.
        clearReadThreads();
        QSignalSpy entered(m_state.get(), &AppState::systemEntered);

        click("hideGamesSwitch");
        QVERIFY(m_settings->hideGamesWithoutArt());
        // Alphabet mode ends at once; the re-entry's read arrives later.
        QVERIFY(!m_state->alphabetMode());
        QTRY_COMPARE_WITH_TIMEOUT(entered.count(), 1, 10000);
        QCOMPARE(m_state->gameCount(), 1);
        QCOMPARE(m_state->gameIndex(), 0);
        // Only amidar has wheel art, and the index goes back from 2 to 0.
        QCOMPARE(m_state->currentGame()->name, QString("amidar"));
        // Read on the worker, not on the GUI thread.
        QCOMPARE(readThreads().size(), 1);
        QVERIFY(readThreads().first() != QThread::currentThreadId());

        // Switching back re-enters with all three games.
        click("hideGamesSwitch");
        QTRY_COMPARE_WITH_TIMEOUT(entered.count(), 2, 10000);
        QCOMPARE(m_state->gameCount(), 3);
    }

    void hideGamesOnTheMainMenuOnlyStores()
    {
        // On the main menu the switch only stores the preference: no list read and no change of
        // system.
        open();
        const int index = m_state->systemIndex();
        clearReadThreads();
        click("hideGamesSwitch");
        QVERIFY(m_settings->hideGamesWithoutArt());
        // The stored key is showArtless, so hiding games stores false.
        QCOMPARE(m_settings->store()->value(AppSettings::showArtlessKey).toBool(), false);
        // Gives any read or re-entry 200 ms to show up before checking there was none.
        QTest::qWait(200);
        QVERIFY(!m_state->inGameList());
        QCOMPARE(m_state->systemIndex(), index);
        QVERIFY(readThreads().isEmpty());
    }

    void systemSwitches()
    {
        open(false);
        // Inside MAME's game list, so turning off a system must leave it.
        m_state->enterSelectedSystem();
        QTRY_VERIFY(m_state->inGameList());
        m_state->setShowSettings(true);
        QTRY_VERIFY(sheetOpen());
        // MAME and NES, the only enabled systems with lists.
        QCOMPARE(m_state->systemCount(), 2);
        QVERIFY(item("system_NESSwitch")->property("checked").toBool());
        QVERIFY(!item("system_SNESSwitch")->property("checked").toBool());
        QVERIFY(text("system_NESCaption").startsWith("Runs on ares"));
        QVERIFY(text("system_MAMECaption").startsWith("Runs on MAME"));

        click("system_NESSwitch");
        QVERIFY(m_settings->disabledSystems().contains("NES"));
        // Turning off NES also leaves the game list for the wheel.
        QVERIFY(!m_state->inGameList());
        QCOMPARE(m_state->systemCount(), 1);
        QCOMPARE(m_view->root()->property("screenName").toString(), QString("frontEnd"));

        // The last one off: the empty-library screen behind the open sheet.
        click("system_MAMESwitch");
        // No systems left, yet the sheet stays open over the empty screen.
        QCOMPARE(m_state->systemCount(), 0);
        QCOMPARE(m_view->root()->property("screenName").toString(), QString("empty"));
        QVERIFY(sheetOpen());
        QVERIFY(!item("system_MAMESwitch")->property("checked").toBool());

        // SNES has no game list in the library, yet turning it on counts it as a system.
        click("system_SNESSwitch");
        QVERIFY(!m_settings->disabledSystems().contains("SNES"));
        QCOMPARE(m_state->systemCount(), 1);
        QCOMPARE(m_view->root()->property("screenName").toString(), QString("frontEnd"));
        QVERIFY(!m_state->inGameList());
        QVERIFY(sheetOpen());
        // Expected in alphabetical order, not in the order the switches were pressed.
        QCOMPARE(m_settings->store()->value(AppSettings::disabledKey).toStringList(),
                 QStringList({"MAME", "NES", "NeoGeo", "SMS", "Vectrex"}));
    }

    void controllerRowFollowsConnections()
    {
        open();
        auto source = std::make_unique<PluggableSource>();
        PluggableSource *pad = source.get();
        ControllerManager manager(std::move(source));
        manager.attach(m_state.get());
        // Set on the view directly, since open passes it no controller.
        item("settingsView")->setProperty("controller", QVariant::fromValue(&manager));
        // Unplugged at first: the row says so and shows the secondary symbol.
        QCOMPARE(text("controllerStatus"), QString("No controller detected"));
        QVERIFY(item("controllerSymbol")
                    ->property("source")
                    .toString()
                    .endsWith("gamecontroller-secondary.svg"));

        pad->connected = true;
        // poll reads the source again and the row follows at once.
        manager.poll();
        QCOMPARE(text("controllerStatus"), QString("8BitDo Pro 2"));
        QVERIFY(item("controllerSymbol")
                    ->property("source")
                    .toString()
                    .endsWith("gamecontroller-fill-green.svg"));

        pad->connected = false;
        manager.poll();
        QCOMPARE(text("controllerStatus"), QString("No controller detected"));
    }

    // The captions name the MAME and ares this machine has, as read once in the background.
    void emulatorCaptions()
    {
        open();
        // The harness's versions object, loaded in the background; the captions are read only
        // after it has loaded.
        EmulatorVersions *versions = &m_view->standIns().versions;
        QTRY_VERIFY_WITH_TIMEOUT(versions->isLoaded(), 30000);
        // The expected name: "(not found)" when missing, otherwise the name followed by its
        // version when there is one.
        const auto named = [](const QString &name, bool found, const QString &version) {
            if (!found)
                return name + " (not found)";
            return version.isEmpty() ? name : name + " " + version;
        };
        const QString mame = named("MAME", versions->mameFound(), versions->mameVersion());
        // Only ares's version gets a "v" before it.
        const QString ares =
            named("ares", versions->aresFound(),
                  versions->aresVersion().isEmpty() ? QString() : "v" + versions->aresVersion());
        // Both MAME systems and the ares system carry the same caption per emulator.
        QCOMPARE(text("system_MAMECaption"), "Runs on " + mame);
        QCOMPARE(text("system_NeoGeoCaption"), "Runs on " + mame);
        QCOMPARE(text("system_SNESCaption"), "Runs on " + ares);
        // The footer joins both names with a middle dot.
        QCOMPARE(text("emulatorsFooter"), "Emulators found: " + mame + " \u00b7 " + ares);
        // Debian's MAME, when installed, tells its version.
        if (QFileInfo(QStringLiteral("/usr/games/mame")).isExecutable())
            QVERIFY(QRegularExpression("^Runs on MAME 0\\.\\d+$")
                        .match(text("system_MAMECaption"))
                        .hasMatch());
    }

    // Without BlueZ the pair button says so in its caption line.
    void pairButtonSaysWhatHappened()
    {
        open();
        BluetoothPairing &pairing = m_view->standIns().pairing;
        QVERIFY(enabled("pairButton"));
        // No system bus is reachable, so this warning is expected; declaring it keeps it from
        // failing the test.
        QTest::ignoreMessage(QtWarningMsg, "pairing not started: no connection to the system bus");
        click("pairButton");
        // Pairing ends on its own after the failed start.
        QTRY_VERIFY_WITH_TIMEOUT(!pairing.isPairing(), 30000);
        QCOMPARE(pairing.caption(), QStringLiteral("Bluetooth is not available"));
        QTRY_COMPARE(text("pairCaption"), pairing.caption());
        QVERIFY(enabled("pairButton"));
    }

    // A failed start of ares shows the launch alert over the sheet; after OK the sheet has the
    // keyboard again.
    void openAresFailureShowsTheAlert()
    {
        open();
        int starts = 0;
        // Counts its calls and returns an error, so every start fails with this text.
        m_state->setAresOpener([&starts](std::function<void()>) {
            ++starts;
            return QStringLiteral("ares not found. Install it with: sudo apt install ares");
        });
        click("openAresButton");
        QCOMPARE(starts, 1);
        QCOMPARE(m_state->alertMessage(),
                 QString("ares not found. Install it with: sudo apt install ares"));
        QQuickItem *alert = nullptr;
        QTRY_VERIFY((alert = item("launchAlertMessage")) && alert->isVisible());
        QCOMPARE(alert->property("text").toString(), m_state->alertMessage());
        QVERIFY(sheetOpen());
        // Return closes the alert, not the sheet.
        press(m_view->window(), Qt::Key_Return);
        QTRY_VERIFY(!m_state->hasAlert());
        QVERIFY(m_state->showSettings());
        // The focus goes back to the settings view, so the next Return closes the sheet.
        QTRY_VERIFY(item("settingsView")->hasActiveFocus());
        press(m_view->window(), Qt::Key_Return);
        QTRY_VERIFY(!m_state->showSettings());
    }

    void themesButtonOpensTheEditor()
    {
        open();
        click("themeEditorButton");
        // The editor replaces the sheet: showSettings goes off and showThemeEditor on.
        QVERIFY(!m_state->showSettings());
        QVERIFY(m_state->showThemeEditor());
        QTRY_VERIFY(!sheetOpen());
        QCOMPARE(m_view->root()->property("screenName").toString(), QString("editor"));
    }

    void openLibraryFolder()
    {
        open();
        OpenedUrls opened;
        // File URLs go to opened.open only for this click, so no file manager starts.
        QDesktopServices::setUrlHandler("file", &opened, "open");
        click("openLibraryButton");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opened.urls.size(), 1);
        // The button opens the Zephyrola folder in the home directory, not the test's library.
        QCOMPARE(QDir::cleanPath(opened.urls.first().toLocalFile()),
                 QDir::homePath() + "/Zephyrola");
        QVERIFY(sheetOpen());
    }

    void cloudRows_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("signInEnabled");
        QTest::addColumn<bool>("signOutEnabled");
        QTest::addColumn<bool>("linkEnabled");
        QTest::addColumn<bool>("syncEnabled");
        QTest::addColumn<bool>("spinner");
        // account: the signed-in label, or "" when the sign-in button shows instead.
        QTest::newRow("not configured") << "unconfigured"
                                        << "" << false << false << true << false << false;
        QTest::newRow("not configured, sign-in restored")
            << "unconfigured signed in"
            << "player@example.com" << false << true << true << true << false;
        QTest::newRow("signed out") << "signed out"
                                    << "" << true << false << true << false << false;
        // The browser tab may have been closed: a press starts the sign-in over.
        QTest::newRow("waiting for the browser") << "signing in"
                                                 << "" << true << false << false << false << false;
        QTest::newRow("exchanging the code") << "exchanging"
                                             << "" << false << false << false << false << false;
        QTest::newRow("signed in")
            << "signed in"
            << "player@example.com" << false << true << true << true << false;
        QTest::newRow("signed in, address unknown")
            << "signed in unknown"
            << "Google account connected" << false << true << true << true << false;
        QTest::newRow("syncing") << "syncing"
                                 << "player@example.com" << false << false << false << false
                                 << true;
    }
    void cloudRows()
    {
        QFETCH(QString, situation);
        QFETCH(QString, account);
        QFETCH(bool, signInEnabled);
        QFETCH(bool, signOutEnabled);
        QFETCH(bool, linkEnabled);
        QFETCH(bool, syncEnabled);
        QFETCH(bool, spinner);

        // "unconfigured signed in" and "signed in" contain the phrase; syncing needs a sign-in
        // too.
        const bool signedIn = situation.contains("signed in") || situation == "syncing";
        if (situation == "signed in unknown") {
            // The stored sign-in carries no address.
            open(true, false);
            // Opened signed out, then a token without an address is stored and the auth rebuilt.
            m_cloud->storeToken(3600, std::nullopt);
            m_cloud->make();
            // The view still holds the old auth, so the new one is set on the root.
            m_view->root()->setProperty("driveAuth", QVariant::fromValue(m_cloud->auth.get()));
            QTRY_VERIFY_WITH_TIMEOUT(m_cloud->auth->isSignedIn(), 20000);
        } else {
            open(true, signedIn, !situation.startsWith("unconfigured"));
        }
        if (situation == "signing in") {
            // The browser does not come back, so the auth keeps waiting for it.
            m_cloud->browser.follows = false;
            click("signInButton");
            QTRY_VERIFY_WITH_TIMEOUT(m_cloud->auth->isWaitingForBrowser(), 20000);
        } else if (situation == "exchanging") {
            // The browser comes back; Google's token answer never completes.
            m_cloud->google.intercept = [](const zephyrola::test::FakeRequest &request)
                -> std::optional<zephyrola::test::FakeResponse> {
                // Only the token request stalls; every other request gets its usual answer.
                if (request.path != u"/token")
                    return std::nullopt;
                // A 200 answer that is never finished.
                auto response = zephyrola::test::FakeResponse::json(200, QByteArray(64, ' '));
                response.mode = zephyrola::test::FakeResponse::Mode::stall;
                return response;
            };
            click("signInButton");
            // The token request has been sent: the code is being exchanged and the browser is no
            // longer waited for.
            QTRY_VERIFY_WITH_TIMEOUT(!m_cloud->google.requestsTo("/token").isEmpty(), 20000);
            QVERIFY(m_cloud->auth->isSigningIn());
            QVERIFY(!m_cloud->auth->isWaitingForBrowser());
        } else if (situation == "syncing") {
            // A link to the fake ROOT folder, so the sync has a folder to list.
            m_settings->setDriveFolderLink("https://drive.google.com/drive/folders/ROOT");
            // The listing never completes: the sync stays running.
            m_cloud->google.intercept = [](const zephyrola::test::FakeRequest &request)
                -> std::optional<zephyrola::test::FakeResponse> {
                // Only the file listing stalls, so the sync never gets past it.
                if (request.path != u"/drive/v3/files")
                    return std::nullopt;
                auto response = zephyrola::test::FakeResponse::json(200, QByteArray(64, ' '));
                response.mode = zephyrola::test::FakeResponse::Mode::stall;
                return response;
            };
            click("syncButton");
            // The sync starts at the click.
            QVERIFY(m_cloud->sync->isRunning());
            QTRY_COMPARE_WITH_TIMEOUT(m_cloud->google.requestsTo("/drive/v3/files").size(), 1,
                                      20000);
        }

        // The sign-in button and the account row exclude each other, by whether account is empty.
        QCOMPARE(shown("signInButton"), account.isEmpty());
        QCOMPARE(shown("accountLabel"), !account.isEmpty());
        QCOMPARE(shown("signOutButton"), !account.isEmpty());
        if (!account.isEmpty())
            QCOMPARE(text("accountLabel"), account);
        QCOMPARE(enabled("signInButton"), signInEnabled);
        QCOMPARE(enabled("signOutButton"), signOutEnabled);
        QCOMPARE(enabled("driveLinkField"), linkEnabled);
        QCOMPARE(enabled("syncButton"), syncEnabled);
        QCOMPARE(shown("syncProgress"), spinner);

        if (situation == "signing in") {
            // The second press drops the waiting attempt and opens the consent page again.
            QCOMPARE(m_cloud->browser.opened.size(), 1);
            // Each press opens a new consent URL, as the check below on the two pages shows.
            click("signInButton");
            QTRY_COMPARE_WITH_TIMEOUT(m_cloud->browser.opened.size(), 2, 20000);
            QVERIFY(m_cloud->auth->isWaitingForBrowser());
            QVERIFY(m_cloud->browser.opened.at(0) != m_cloud->browser.opened.at(1));
        } else if (situation == "exchanging") {
            // A press while the code is exchanged starts nothing (a press acts at once).
            click("signInButton");
            // Still only the first page opened.
            QCOMPARE(m_cloud->browser.opened.size(), 1);
        }
        if (situation == "syncing") {
            // A second start does nothing: the button refuses, and so does the service.
            const int listings = int(m_cloud->google.requestsTo("/drive/v3/files").size());
            // Neither the button nor a direct sync() adds a listing request.
            click("syncButton");
            m_cloud->sync->sync();
            // 200 ms for any new listing to arrive before counting.
            QTest::qWait(200);
            QCOMPARE(int(m_cloud->google.requestsTo("/drive/v3/files").size()), listings);
            QVERIFY(m_cloud->sync->isRunning());
            QCOMPARE(text("syncStatus"), m_cloud->sync->status());
        }
    }

    void signOutShowsTheSignInButtonAgain()
    {
        open(true, true);
        click("signOutButton");
        // Sign-out takes effect at the click; the status text may follow later.
        QVERIFY(!m_cloud->auth->isSignedIn());
        QVERIFY(shown("signInButton"));
        QVERIFY(!shown("accountLabel"));
        QVERIFY(!enabled("syncButton"));
        QTRY_COMPARE(text("authStatus"), m_cloud->auth->status());
    }

    void linkFieldStoresEveryEdit()
    {
        open();
        QStringList stored;
        // Each change signal records the value at that moment.
        connect(m_settings.get(), &AppSettings::driveFolderLinkChanged, this,
                [&] { stored << m_settings->driveFolderLink(); });
        click("driveLinkField");
        QQuickItem *field = item("driveLinkField");
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(m_view->window(), "ab/c");
        // One stored value per keystroke.
        QCOMPARE(stored, QStringList({"a", "ab", "ab/", "ab/c"}));
        QCOMPARE(m_settings->store()->value(AppSettings::driveFolderKey).toString(),
                 QString("ab/c"));
        // The cursor stays where the user types.
        QTest::keyClick(m_view->window(), Qt::Key_Left);
        // Left put the cursor before c, so x goes between / and c.
        typeText(m_view->window(), "x");
        QCOMPARE(m_settings->driveFolderLink(), QString("ab/xc"));
        QCOMPARE(field->property("text").toString(), QString("ab/xc"));
        // While the user types, a change from elsewhere does not replace the text under the cursor.
        m_settings->setDriveFolderLink("from elsewhere");
        QCOMPARE(field->property("text").toString(), QString("ab/xc"));
        // The cursor stays after x, at position 4.
        QCOMPARE(field->property("cursorPosition").toInt(), 4);
        // Shown afresh from the preference when the sheet opens again.
        m_state->setShowSettings(false);
        // Changed while closed, so the reopened sheet must show the new value.
        QTRY_VERIFY(!sheetOpen());
        m_settings->setDriveFolderLink("https://drive.google.com/drive/folders/ROOT");
        m_state->setShowSettings(true);
        QTRY_VERIFY(sheetOpen());
        QCOMPARE(text("driveLinkField"), m_settings->driveFolderLink());
    }

    void conversionProgressOnceCounted()
    {
        writeFFmpegStub();
        // Two 2048-byte videos for the conversion to find.
        m_lib->write("Media/MAME/Video/amidar.flv", QByteArray(2048, 'f'));
        m_lib->write("Media/MAME/Video/bzone.flv", QByteArray(2048, 'f'));
        open();
        QVERIFY(enabled("convertButton"));
        QVERIFY(!shown("convertProgress"));

        // The scan may count the files before the click returns, so the sheet is read the moment
        // the status says it scans (the sheet's bindings follow each change before anyone else).
        struct Scanning
        {
            bool running = false;
            int total = -1;
            bool buttonEnabled = true;
            bool barShown = true;
            QString status;
        };
        // Empty until the Scanning status is first seen.
        std::optional<Scanning> scanning;
        const auto watch =
            connect(m_conversion.get(), &VideoConversionManager::statusChanged, this, [&] {
                // Captures the first Scanning status only; later status changes are ignored.
                if (!scanning && m_conversion->status() == QString("Scanning\u2026"))
                    scanning = Scanning{m_conversion->isRunning(), m_conversion->total(),
                                        enabled("convertButton"), shown("convertProgress"),
                                        text("convertStatus")};
            });
        click("convertButton");
        // Stops watching after the click, so only what happened during it is kept.
        disconnect(watch);
        // Scanning: running, nothing counted yet, so no bar; the status says what happens.
        QVERIFY(scanning);
        QVERIFY(scanning->running);
        QCOMPARE(scanning->total, 0);
        QVERIFY(!scanning->buttonEnabled);
        QVERIFY(!scanning->barShown);
        QCOMPARE(scanning->status, QString("Scanning\u2026"));

        // Then the count arrives and the bar shows with 2 as its end.
        QTRY_COMPARE_WITH_TIMEOUT(m_conversion->total(), 2, 20000);
        QVERIFY(shown("convertProgress"));
        QCOMPARE(item("convertProgress")->property("to").toDouble(), 2.0);
        // The first ffmpeg run is now waiting on the release file.
        QTRY_COMPARE_WITH_TIMEOUT(ffmpegRuns(), 1, 20000);

        // A second start while it runs does nothing.
        click("convertButton");
        // Both the button and a direct call are tried while it runs.
        m_conversion->convertAll();
        QCOMPARE(m_conversion->total(), 2);
        QVERIFY(m_conversion->isRunning());

        // Creating the release file lets every waiting run end with status 1.
        QFile release(m_lib->path("ffmpeg-release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_conversion->isRunning(), 30000);
        // One run only: each of the two files was tried twice (copied, then re-encoded).
        QCOMPARE(ffmpegRuns(), 4);
        // Once finished, the button is usable again and the bar hides.
        QVERIFY(enabled("convertButton"));
        QVERIFY(!shown("convertProgress"));
        QCOMPARE(text("convertStatus"), m_conversion->status());
        // Removes the videos so later tests find none.
        QFile::remove(m_lib->path("Media/MAME/Video/amidar.flv"));
        QFile::remove(m_lib->path("Media/MAME/Video/bzone.flv"));
    }

    void conversionWithoutFFmpegStaysEnabled()
    {
        open();
        // A path with no file: no ffmpeg for the conversion.
        m_conversion->setFFmpegCandidates({m_lib->path("no-such-ffmpeg")});
        click("convertButton");
        // Nothing starts, the button stays usable and the status tells how to install ffmpeg.
        QVERIFY(!m_conversion->isRunning());
        QVERIFY(enabled("convertButton"));
        QVERIFY(!shown("convertProgress"));
        QCOMPARE(text("convertStatus"),
                 QString("ffmpeg not found \u2014 run: sudo apt install ffmpeg"));
    }
};

ZEPHYROLA_TEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
