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
        loadWatch.stop()
        retryAfterError.stop()
        player.stop()
        player.source = ""
        if (wanted === "")
            return
        player.source = root.url
        frameSeen = false
        player.play()
        loadRetries = 0
        loadWatch.restart()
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
        player.stop()
        player.source = ""
        player.source = root.url
        root.frameSeen = false
        player.play()
        loadWatch.restart()
    }

    Timer {
        id: retryAfterError
        interval: 300
        onTriggered: root.retryLoad()
    }

    Timer {
        id: loadWatch
        interval: root.loadTimeout
        onTriggered: {
            const status = player.mediaStatus
            const hanging = status === MediaPlayer.LoadingMedia || status === MediaPlayer.StalledMedia
            const noPicture = !root.frameSeen && player.hasVideo
                              && (status === MediaPlayer.LoadedMedia || status === MediaPlayer.BufferingMedia
                                  || status === MediaPlayer.BufferedMedia)
            if (hanging || noPicture)
                root.retryLoad()
        }
    }

    onUrlChanged: sync()
    Component.onCompleted: sync()
    // A player dropped while it plays keeps its media pipeline and the pipeline's threads alive;
    // unloading first lets every view that goes (a new theme, a cross-fade) give them back.
    Component.onDestruction: {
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
