import QtQuick
import QtMultimedia

// Plays one file in an endless loop with its sound, scaled to fill the view while keeping its aspect
// ratio. Only a change of `url` reloads; an empty url shows the background colour alone.
Rectangle {
    id: root

    property url url
    // Clear around and behind the video when true, black when false.
    property bool transparent: false

    readonly property alias player: player
    readonly property alias videoOutput: output
    readonly property bool playing: player.playbackState === MediaPlayer.PlayingState

    color: transparent ? "transparent" : "black"
    clip: true

    // The file now loaded; a repeated update with the same url leaves playback alone.
    property string loadedUrl: ""

    function sync() {
        const wanted = String(root.url)
        if (wanted === loadedUrl)
            return
        loadedUrl = wanted
        loadRetries = 0
        reload()
    }

    // Unloads what plays and loads `loadedUrl`. A player that plays is paused first and switched a
    // moment later: changing the source of a playing player makes the media backend wait on the GUI
    // thread for its pipeline to settle (up to a second each time, the wheel frozen meanwhile),
    // while a pause settles on the pipeline's own threads. Changes that come meanwhile are gathered
    // into one switch, to the latest file.
    function reload() {
        loadWatch.stop()
        retryAfterError.stop()
        if (switchSoon.running || player.playbackState === MediaPlayer.PlayingState) {
            player.pause()
            switchSoon.restart()
        } else {
            switchSource()
        }
    }

    function switchSource() {
        player.stop()
        player.source = ""
        if (loadedUrl === "") {
            if (destroyWhenUnloaded) {
                destroyWhenUnloaded.destroy()
                destroyWhenUnloaded = null
            }
            return
        }
        player.source = loadedUrl
        frameSeen = false
        player.play()
        loadWatch.restart()
    }

    // Hides item (this view or one that holds it), unloads the file and then destroys item. A view
    // destroyed while its player plays stops it on the GUI thread, which waits for the pipeline (a
    // third of a second and more, the screen frozen); unloading pauses it first, as a switch does.
    property Item destroyWhenUnloaded: null
    function unloadAndDestroy(item) {
        item.visible = false
        destroyWhenUnloaded = item
        url = ""
        // Unloaded now, unless the change of url above has done it or a switch is under way.
        if (destroyWhenUnloaded && !switchSoon.running)
            switchSource()
    }

    Timer {
        id: switchSoon
        interval: 100
        onTriggered: root.switchSource()
    }

    // A load that hangs (the media pipeline now and then never finishes prerolling, or plays without
    // ever handing a picture to the view) or that fails with a stream error is started again, a few
    // times at most; a file that still cannot be played then shows the background colour.
    property int loadRetries: 0
    // True once the current load has shown a picture.
    property bool frameSeen: false
    property int loadTimeout: 4000
    // True while the current load is being watched (until the watch has looked at it once).
    readonly property bool loadWatchRunning: loadWatch.running
    readonly property int maxLoadRetries: 3

    function retryLoad() {
        if (root.loadedUrl === "" || root.loadRetries >= root.maxLoadRetries)
            return
        root.loadRetries++
        root.reload()
    }

    Timer {
        id: retryAfterError
        interval: 300
        onTriggered: root.retryLoad()
    }

    // Whether the load the watch looks at has hung: still loading or stalled, or playing a video
    // without having shown a picture. One that has shown a picture is healthy whatever its status
    // reads meanwhile (a playing player has been seen to read "loading" on a busy machine).
    function loadHung(status, frameSeen, hasVideo) {
        if (frameSeen)
            return false
        const hanging = status === MediaPlayer.LoadingMedia || status === MediaPlayer.StalledMedia
        const noPicture = hasVideo && (status === MediaPlayer.LoadedMedia || status === MediaPlayer.BufferingMedia
                                       || status === MediaPlayer.BufferedMedia)
        return hanging || noPicture
    }

    Timer {
        id: loadWatch
        interval: root.loadTimeout
        onTriggered: {
            if (root.loadHung(player.mediaStatus, root.frameSeen, player.hasVideo))
                root.retryLoad()
        }
    }

    onUrlChanged: sync()
    Component.onCompleted: sync()
    // A player dropped while it plays keeps its media pipeline and the pipeline's threads alive;
    // unloading first lets every view that goes (a new theme, a cross-fade) give them back.
    Component.onDestruction: {
        switchSoon.stop()
        loadWatch.stop()
        retryAfterError.stop()
        player.stop()
        player.source = ""
    }

    MediaPlayer {
        id: player
        loops: MediaPlayer.Infinite
        onErrorOccurred: if (root.loadedUrl !== "") retryAfterError.restart()
        videoOutput: output
        audioOutput: AudioOutput {
            muted: false
        }
    }

    Connections {
        target: output.videoSink
        enabled: !root.frameSeen
        function onVideoFrameChanged() { root.frameSeen = true }
    }

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        visible: String(player.source) !== ""
    }
}
