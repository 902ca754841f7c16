import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephyrola

// The editor's middle column: the theme stage with Play/Replay and Stop, and below it the row of
// layer chips. The pointer logic lives in ThemeCanvasController; this file only draws.
ColumnLayout {
    id: pane

    required property ThemeEditorModel model
    property bool playing: false
    property int playTrigger: 0
    readonly property alias canvas: canvas

    signal importRequested(string key)

    spacing: 0

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        ThemeCanvasView {
            id: canvas
            objectName: "themeCanvas"
            anchors.fill: parent
            anchors.margins: 12
            model: pane.model
            play: pane.playing
            playTrigger: pane.playTrigger
            onImportRequested: key => pane.importRequested(key)
        }
        Button {
            id: playButton
            objectName: "playButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 18
            text: pane.playing ? "Replay" : "Play"
            icon.source: pane.playing ? "editor-arrow-clockwise.svg" : "editor-play-fill.svg"
            // The icons are drawn white; they take the colour of the button's text.
            icon.color: playButton.palette.buttonText
            icon.width: 14
            icon.height: 14
            onClicked: {
                pane.playing = true
                pane.playTrigger += 1
            }
        }
        Button {
            id: stopButton
            objectName: "stopButton"
            visible: pane.playing
            anchors.verticalCenter: playButton.verticalCenter
            anchors.right: playButton.left
            anchors.rightMargin: 4
            width: height
            display: AbstractButton.IconOnly
            text: "Stop"
            icon.source: "editor-stop-fill.svg"
            icon.color: stopButton.palette.buttonText
            icon.width: 14
            icon.height: 14
            onClicked: pane.playing = false
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: "#333333"
    }
    ListView {
        objectName: "chipRow"
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        model: canvas.controller.chips
        delegate: AbstractButton {
            id: chip
            required property var modelData
            readonly property bool exists: modelData.exists
            objectName: "chip_" + modelData.key
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            implicitWidth: implicitContentWidth + 20
            implicitHeight: implicitContentHeight + 12
            background: Rectangle {
                radius: height / 2
                color: chip.modelData.selected ? Qt.rgba(0.25, 0.5, 1, 0.35)
                                               : Qt.rgba(1, 1, 1, chip.exists ? 0.1 : 0.03)
            }
            contentItem: Row {
                spacing: 6
                // The icon is white; the absent layer's chip dims it like its text.
                Image {
                    objectName: "chipIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    sourceSize: Qt.size(32, 32)
                    source: "editor-" + String(chip.modelData.icon).replace(/\./g, "-") + ".svg"
                    opacity: chip.exists ? 1 : 0.56
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.modelData.title
                    color: chip.exists ? "white" : "#909090"
                }
            }
            onClicked: pane.canvas.controller.chipTapped(chip.modelData.key)
        }
    }
}
