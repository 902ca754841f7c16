pragma ComponentBehavior: Bound
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes

// The letter-jump panel: a title, one tile per letter group (letter art when the system has it,
// else the letter) with the chosen one highlighted, and a hint line. Only draws.
Item {
    id: root

    // The shared state: read for `availableLetters`, `letterIndex` and `letterImageURL(system, letter)`.
    property var appState: null
    // The HyperSpin name of the system whose letter art is used.
    property string system
    property var letters: appState ? appState.availableLetters : []
    property int letterIndex: appState ? appState.letterIndex : -1
    // Widest the grid may be; columns of at least 56 plus 10 between them share it.
    property real maxGridWidth: 620

    readonly property int tileSize: 56
    readonly property int spacing: 10
    readonly property int columns: Math.max(1, Math.floor((maxGridWidth + spacing) / (tileSize + spacing)))
    readonly property real columnWidth: (maxGridWidth - (columns - 1) * spacing) / columns
    readonly property int rows: Math.ceil(letterCount / columns)
    readonly property int letterCount: letters ? letters.length : 0

    function letterArt(letter) {
        if (!appState || typeof appState.letterImageURL !== "function")
            return ""
        const url = appState.letterImageURL(system, letter)
        return url ? String(url) : ""
    }

    implicitWidth: panel.width
    implicitHeight: panel.height

    Item {
        id: panel
        objectName: "panel"
        anchors.centerIn: parent
        width: content.width + 2 * 28
        height: content.height + 2 * 28

        // Soft shadow under the panel, a little below it.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: -(index + 1) * 4
                y: 8 - (index + 1) * 4
                width: panel.width + 2 * (index + 1) * 4
                height: panel.height + 2 * (index + 1) * 4
                radius: 22 + (index + 1) * 4
                color: Qt.rgba(0, 0, 0, 0.6 / 5)
            }
        }

        Rectangle {
            objectName: "panelBackground"
            anchors.fill: parent
            radius: 22
            color: Qt.rgba(0.13, 0.13, 0.15, 0.72)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.15)
            antialiasing: true
        }

        Column {
            id: content
            x: 28
            y: 28
            spacing: 16

            Text {
                objectName: "heading"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Jump to letter"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.8)
            }

            Item {
                id: grid
                objectName: "grid"
                width: root.maxGridWidth
                height: root.rows > 0 ? root.rows * root.tileSize + (root.rows - 1) * root.spacing : 0

                Repeater {
                    model: root.letters

                    Item {
                        id: tile
                        required property int index
                        required property var modelData
                        readonly property int position: index
                        readonly property string letter: String(modelData)
                        readonly property bool selected: position === root.letterIndex
                        readonly property string art: root.letterArt(letter)
                        readonly property int column: position % root.columns
                        readonly property int row: Math.floor(position / root.columns)

                        objectName: "tile" + index
                        width: root.tileSize
                        height: root.tileSize
                        x: column * (root.columnWidth + root.spacing) + (root.columnWidth - width) / 2
                        y: row * (root.tileSize + root.spacing)
                        z: selected ? 1 : 0
                        scale: grow.value

                        SpringValue {
                            id: grow
                            target: tile.selected ? 1.12 : 1
                            response: 0.2
                            dampingFraction: 0.8
                        }

                        Rectangle {
                            objectName: "tileBack"
                            anchors.fill: parent
                            radius: 10
                            antialiasing: true
                            visible: !tile.selected
                            color: Qt.rgba(1, 1, 1, 0.08)
                        }

                        Rectangle {
                            objectName: "tileHighlight"
                            anchors.fill: parent
                            radius: 10
                            antialiasing: true
                            visible: tile.selected
                            gradient: Gradient {
                                GradientStop { position: 0; color: "#ff9500" }
                                GradientStop { position: 1; color: "#ff3b30" }
                            }
                        }

                        Image {
                            id: artImage
                            objectName: "letterArt"
                            anchors.fill: parent
                            anchors.margins: 8
                            asynchronous: true
                            fillMode: Image.PreserveAspectFit
                            source: ImageSources.cached(tile.art)
                            visible: status === Image.Ready
                        }

                        Text {
                            objectName: "letterText"
                            anchors.centerIn: parent
                            visible: tile.art === "" || artImage.status === Image.Error
                            text: tile.letter
                            textFormat: Text.PlainText
                            font.family: "Comfortaa"
                            font.pixelSize: 26
                            font.weight: Font.Bold
                            font.styleName: "Bold"
                            color: "white"
                        }
                    }
                }
            }

            Text {
                objectName: "hint"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Return to jump \u2022 Backspace to close"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.6)
            }
        }
    }
}
