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
        const wanted = root.url.toString()
        if (wanted === loadedUrl)
            return
        loadedUrl = wanted
        player.stop()
        player.source = ""
        if (wanted === "")
            return
        player.source = root.url
        player.play()
    }

    onUrlChanged: sync()
    Component.onCompleted: sync()

    MediaPlayer {
        id: player
        loops: MediaPlayer.Infinite
        videoOutput: output
        audioOutput: AudioOutput {
            muted: false
        }
    }

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        visible: player.source.toString() !== ""
    }
}
