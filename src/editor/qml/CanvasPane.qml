pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephyrola.Editor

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
            onClicked: {
                pane.playing = true
                pane.playTrigger += 1
            }
        }
        Button {
            objectName: "stopButton"
            visible: pane.playing
            anchors.verticalCenter: playButton.verticalCenter
            anchors.right: playButton.left
            anchors.rightMargin: 4
            text: "\u25A0"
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
            objectName: "chip_" + modelData.key
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            implicitWidth: contentItem.implicitWidth + 20
            implicitHeight: contentItem.implicitHeight + 12
            background: Rectangle {
                radius: height / 2
                color: chip.modelData.selected ? Qt.rgba(0.25, 0.5, 1, 0.35)
                                               : Qt.rgba(1, 1, 1, chip.modelData.exists ? 0.1 : 0.03)
            }
            contentItem: Label {
                text: (chip.modelData.exists ? "" : "+ ") + chip.modelData.title
                color: chip.modelData.exists ? "white" : "#909090"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: canvas.controller.chipTapped(chip.modelData.key)
        }
    }
}
