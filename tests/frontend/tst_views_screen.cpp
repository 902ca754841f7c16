/*
 * Builds small QML scenes around the front end's views, shows each one on a single shared window
 * at 1920x1080 and then at 1280x800, and saves a grab of every pass. initTestCase must run first.
 * It gives the engine its image and folder-listing caches, and it writes the wheel art, pointer,
 * backdrop, video clips and theme layers that the scenes use. Most tests go through shoot, which
 * creates the component and sets its properties. It then waits for exposure and, through
 * allPlayersShowing, for every video player to show a frame before grabbing. A grab that comes out
 * nearly one colour fails with the player states gathered by players.
 */
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "TestMain.h"
#include "WheelFixtures.h"
#include "base/EngineServices.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>

#include <QTemporaryDir>
#include <memory>

using namespace zephyrola;
using namespace zephyrola::test;

// Draws every view on a real window at the two common screen sizes and saves what it shows under
// the build folder's screenshots/ for a person to look at.
class TestViewsScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Holds forty entries, filled in initTestCase; the wheel scene hands the model to WheelView
    // through modelValue.
    std::unique_ptr<WheelItemListModel> m_wheel = std::make_unique<WheelItemListModel>();
    // Local files written into m_dir by initTestCase. m_clip feeds the background, theme and
    // looping-video scenes, and it is the first of the two clips alternated by
    // backgroundKeepsPlayingAcrossSwitches.
    QUrl m_pointer, m_clip, m_backdrop;
    // Four layers built in initTestCase, handed whole to ThemeView as its theme property.
    HSTheme m_theme;
    QObject m_letters;

    // One window for every picture, as in the front end (video playback keeps to the window it
    // started in).
    ImageCache m_pictures;
    FolderListingCache m_listings;
    // Declared after the caches and before the window, so on destruction the window goes first,
    // then the engine, and the caches given to the engine outlive both.
    QQmlEngine m_engine;
    QQuickWindow m_window;

    // A scene given a video (`withVideo`) is shot once a player has been made for it and every
    // player shows a frame.
    void shoot(const QByteArray &qml, const QString &name, int settleMs,
               const QVariantMap &properties = {}, bool withVideo = false)
    {
        // Each scene is made afresh for each size. root is deleted at the end of every pass, which
        // takes it off the window before the next size is shown.
        for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
            QQmlComponent component(&m_engine);
            // setData supplies the source, so the qrc URL only names the component for error
            // messages and relative resolution; nothing is read from that path.
            component.setData(qml, QUrl("qrc:/tests/" + name + ".qml"));
            // component.create() returns null on a QML error, and the cast returns null if the
            // root is not a QQuickItem; either case fails with the component's errors.
            std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
            QVERIFY2(root, qPrintable(component.errorString()));
            // Properties are set after creation but before the item is placed on the window, so
            // each view already has its model, URLs or theme when it first appears.
            for (auto it = properties.begin(); it != properties.end(); ++it)
                root->setProperty(it.key().toUtf8(), it.value());
            // The window and root are given the same size so the scene fills the window.
            // QTRY_COMPARE then waits until the window system has applied the requested size.
            m_window.resize(size);
            root->setParentItem(m_window.contentItem());
            root->setSize(size);
            m_window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&m_window));
            QTRY_COMPARE(m_window.size(), size);
            // A fixed head start for each scene's animations and image loads, from 400 ms for the
            // still background up to 2500 ms for the looping video.
            QTest::qWait(settleMs);
            // Players are made and video frames arrive when the machine gets to them: wait,
            // without blocking the event loop, until every player shows a frame (a loaded
            // two-core machine has been seen to take over 30 s to start a player); then take one
            // picture.
            const auto ready = [&] {
                // made is reset on each poll, so it counts the players present at that moment
                // instead of adding up across polls.
                int made = 0;
                return allPlayersShowing(root.get(), made) && (!withVideo || made > 0);
            };
            QElapsedTimer waited;
            waited.start();
            // Polls every 50 ms for up to 90 s. On timeout the grab is still taken, and a blank
            // picture then fails with the players' state in its message.
            while (!ready() && waited.elapsed() < 90000)
                QTest::qWait(50);
            // Gives the window time to draw again after the last player reported its frame, so
            // that frame is in the grab.
            QTest::qWait(100);
            const QImage shot = m_window.grabWindow();
            // grabWindow returns device pixels, so on a display with ratio 2 the 1280x800 pass
            // gives a 2560x1600 picture.
            QCOMPARE(shot.size(), size * m_window.devicePixelRatio());
            // Named after the scene and size, e.g. "wheel-1920x1080" on the first pass and
            // "wheel-1280x800" on the second.
            const QString path =
                screenshotPath(QString("%1-%2x%3").arg(name).arg(size.width()).arg(size.height()));
            QVERIFY(shot.save(path));
            // Drawn, and not one flat colour.
            QVERIFY2(distinctColours(shot) > 8, qPrintable(path + players(root.get())));
        }
    }

    // Whether every player under `item` that has a file shows a frame; `made` counts the players.
    static bool allPlayersShowing(QQuickItem *item, int &made)
    {
        // Any item whose player property holds an object counts towards made, whether or not it
        // has a file yet.
        if (item->property("player").value<QObject *>())
            ++made;
        // Only players with a non-empty loadedUrl must show a frame; a player without a file does
        // not hold up the shot.
        if (item->property("player").value<QObject *>() &&
            item->property("loadedUrl").toString() != "") {
            auto *sink = item->property("videoOutput")
                             .value<QObject *>()
                             ->property("videoSink")
                             .value<QObject *>();
            // An invalid videoSize, the default QSize, means the sink has had no frame yet; a
            // missing sink counts the same.
            if (!sink || !sink->property("videoSize").toSize().isValid())
                return false;
        }
        // Depth-first over the child items. The first subtree with a player not yet showing stops
        // the walk, so made may be short then, but the result is already false.
        for (QQuickItem *child : item->childItems())
            if (!allPlayersShowing(child, made))
                return false;
        return true;
    }

    // The state of every video player in the scene, for a failure message.
    static QString players(QQuickItem *item)
    {
        QString text;
        // Lists every item with a player, including those without a file, so a failure shows
        // players that never loaded.
        if (auto *player = item->property("player").value<QObject *>()) {
            auto *sink = item->property("videoOutput")
                             .value<QObject *>()
                             ->property("videoSink")
                             .value<QObject *>();
            // Playback state and media status are printed as their enum integers, and the frame
            // size as -1 by -1 when no sink is reached.
            text += QString(" [player state %1 status %2 error '%3' frame %4x%5]")
                        .arg(player->property("playbackState").toInt())
                        .arg(player->property("mediaStatus").toInt())
                        .arg(player->property("errorString").toString())
                        .arg(sink ? sink->property("videoSize").toSize().width() : -1)
                        .arg(sink ? sink->property("videoSize").toSize().height() : -1);
        }
        // Children's reports are appended after the parent's, in child order.
        for (QQuickItem *child : item->childItems())
            text += players(child);
        return text;
    }

private slots:
    void initTestCase()
    {
        // Both caches are given to the engine before any component is created from it.
        provideService(&m_engine, &m_pictures);
        provideService(&m_engine, &m_listings);
        QVERIFY(m_dir.isValid());
        m_window.setColor(Qt::black);
        // Entry i takes shape i % 5 and colour (i / 2) % 5. For example, entry 6 is 300x300 in
        // (180, 90, 200).
        const QList<QSize> shapes = {QSize(800, 200), QSize(300, 300), QSize(200, 500),
                                     QSize(1000, 120), QSize(500, 260)};
        const QList<QColor> colours = {QColor(200, 40, 40), QColor(40, 120, 220),
                                       QColor(40, 170, 80), QColor(180, 90, 200),
                                       QColor(230, 140, 30)};
        QList<WheelItemModel> entries;
        for (int i = 0; i < 40; ++i) {
            QString art;
            // Entries 3, 7, 11 and so on get no art and a title written with <b> tags; every other
            // entry gets its own PNG.
            if (i % 4 != 3)
                art = makeArt(m_dir.filePath(QString("wheel%1.png").arg(i)), shapes[i % 5],
                              colours[(i / 2) % 5]);
            entries << entry(QString("g%1").arg(i),
                             i % 4 == 3 ? QString("<b>Title Only %1</b>").arg(i)
                                        : QString("Game %1").arg(i),
                             art);
        }
        m_wheel->setItems(entries);
        m_pointer = QUrl::fromLocalFile(makePointer(m_dir.filePath("pointer.png")));
        // makeClip must succeed before its path is used. This one file is the background video,
        // the theme's video and the looping video.
        QVERIFY(makeClip(m_dir.filePath("clip.mp4"), "640x360", 2));
        m_clip = QUrl::fromLocalFile(m_dir.filePath("clip.mp4"));
        m_backdrop = QUrl::fromLocalFile(
            makePicture(m_dir.filePath("backdrop.png"), QSize(1024, 768), QColor(30, 40, 90)));

        // The theme has four layers: the backdrop picture, a video layer with three borders and
        // round corners, an artwork tilted by -10 and an artwork video that plays m_clip.
        m_theme.layers << themeLayer(ThemeLayer::Background, m_backdrop.toLocalFile(), 0, 0);
        ThemeLayer video = themeLayer(ThemeLayer::Video, {}, 330, 330, 480, 360);
        video.borders = {border(4, 0xFF0000), border(3, 0xFFFFFF), border(6, 0x0000FF)};
        video.borderRound = true;
        m_theme.layers << video;
        ThemeLayer art =
            themeLayer(ThemeLayer::Artwork,
                       makeArt(m_dir.filePath("art.png"), QSize(200, 120), Qt::darkCyan), 800, 600);
        art.rotation = -10;
        m_theme.layers << art;
        m_theme.layers << themeLayer(ThemeLayer::ArtworkVideo, m_clip.toLocalFile(), 850, 200, 240,
                                     135);
    }

    void wheel()
    {
        // selectedIndex 10 centres an entry with art, and entry 11, one below, is title-only, so
        // the shot shows both kinds. x 1360 plus width 560 reaches 1920, the wider shot's width.
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Rectangle {
    color: "#202830"
    property alias model: wheel.model
    property alias pointerURL: wheel.pointerURL
    ReferenceScaled {
        anchors.fill: parent
        WheelView { id: wheel; x: 1360; width: 560; height: 1080; selectedIndex: 10 }
    }
})",
              "wheel", 600, {{"model", modelValue(m_wheel)}, {"pointerURL", m_pointer}});
    }

    void background()
    {
        // The same BackgroundView is shot twice: first given only a video, which waits for its
        // player, then given only an image.
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
BackgroundView {})",
              "background-video", 1200, {{"videoURL", m_clip}}, true);
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
BackgroundView {})",
              "background-image", 400, {{"imageURL", m_backdrop}});
    }

    void theme()
    {
        // The clip is given both as videoURL and in the artwork-video layer. With withVideo, the
        // shot waits until a player exists and every player with a file shows a frame.
        shoot(
            R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
ThemeView {})",
            "theme", 1500,
            {{"theme", QVariant::fromValue(m_theme)}, {"videoURL", m_clip}, {"trigger", "sys:A"}},
            true);
    }

    void alphabetMenu()
    {
        // The letters are out of order, with "#" among them and J absent. letterImageURL returns
        // art only for A and "#" and an empty string for every other letter. artA and artHash are
        // declared as strings, hence toString on the URLs.
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Rectangle {
    color: "#304050"
    property string artA
    property string artHash
    ReferenceScaled {
        anchors.fill: parent
        AlphabetMenuView {
            anchors.centerIn: parent
            system: "MAME"
            appState: ({
                availableLetters: ["B", "A", "#", "C", "D", "E", "F", "G", "H", "I", "K", "L", "M", "N"],
                letterIndex: 3,
                letterImageURL: (system, letter) => letter === "A" ? artA : letter === "#" ? artHash : ""
            })
        }
    }
})",
              "alphabet", 500,
              {{"artA", QUrl::fromLocalFile(
                            makeArt(m_dir.filePath("A.png"), QSize(120, 120), QColor(220, 60, 60)))
                            .toString()},
               {"artHash", QUrl::fromLocalFile(makeArt(m_dir.filePath("#.png"), QSize(160, 100),
                                                       QColor(60, 120, 220)))
                               .toString()}});
    }

    void attract()
    {
        // Sets no properties and waits for no video. The overlay is anchored 54 above the bottom
        // of the ReferenceScaled item.
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: "#102040" }
        GradientStop { position: 1; color: "#000000" }
    }
    ReferenceScaled {
        anchors.fill: parent
        AttractOverlay { anchors.horizontalCenter: parent.horizontalCenter; anchors.bottom: parent.bottom; anchors.bottomMargin: 54 }
    }
})",
              "attract", 500);
    }

    // As in the front end: one window, the selection's video changing again and again; every new
    // player shows frames.
    void backgroundKeepsPlayingAcrossSwitches()
    {
        // Unlike shoot, one scene at 1280x800 stays up while its videoURL changes, and no picture
        // is saved.
        QQmlComponent component(&m_engine);
        component.setData(
            "import QtQuick\nimport Zephyrola.FrontEnd\nimport Zephyrola.Themes\nBackgroundView {}",
            QUrl("qrc:/tests/S.qml"));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        m_window.resize(1280, 800);
        root->setParentItem(m_window.contentItem());
        root->setSize(QSizeF(1280, 800));
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        // A second clip of another size, so every switch changes the file being played.
        QVERIFY(makeClip(m_dir.filePath("second.mp4"), "320x240", 1, "smptebars"));
        const QUrl clips[] = {m_clip, QUrl::fromLocalFile(m_dir.filePath("second.mp4"))};
        // Eight switches alternate the two clips: m_clip on even passes and second.mp4 on odd
        // ones.
        for (int i = 0; i < 8; ++i) {
            root->setProperty("videoURL", clips[i % 2]);
            // The player is looked up again after each switch, through the layer's current item
            // and its content, so the check is on whatever player the layer shows now.
            QQuickItem *layer = root->property("videoLayer").value<QQuickItem *>();
            QQuickItem *player = layer->property("current")
                                     .value<QQuickItem *>()
                                     ->property("content")
                                     .value<QQuickItem *>();
            QObject *sink = player->property("videoOutput")
                                .value<QObject *>()
                                ->property("videoSink")
                                .value<QObject *>();
            // Each switch gets up to 90 s for its sink to report a frame size; on failure the
            // message gives that player's state.
            QTRY_VERIFY2_WITH_TIMEOUT(sink->property("videoSize").toSize().isValid(),
                                      qPrintable(players(player)), 90000);
        }
    }

    void loopingVideo()
    {
        // The view takes half the window's width and a third of its height, centred on a coloured
        // backdrop, and the shot waits for its player.
        shoot(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Rectangle {
    color: "#406080"
    property alias url: video.url
    LoopingVideoView { id: video; anchors.centerIn: parent; width: parent.width / 2; height: parent.height / 3 }
})",
              "looping-video", 2500, {{"url", m_clip}}, true);
    }
};

ZEPHYROLA_TEST_MAIN(TestViewsScreen)
#include "tst_views_screen.moc"
