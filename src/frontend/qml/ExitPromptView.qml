import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes

// The full-window question whether to leave the front end. Draws the exit-menu artwork of a
// HyperSpin front-end media pack when ~/Zephyrola/Media/Frontend/Images holds it, and falls back
// file by file to black, drawn text or a drawn arrow; the files are read through the shared image
// cache. Only draws: the front-end screen handles the keys.
Item {
    id: root

    // 0 marks "Yes", 1 marks "No"; any other value marks neither.
    property int selection: 0

    readonly property alias panel: panel

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    Image {
        objectName: "exitBackground"
        anchors.fill: parent
        source: ImageSources.cached(LibraryPaths.frontendImage("Menu_Exit_Background.png"))
        fillMode: Image.PreserveAspectFit
        visible: status === Image.Ready
        smooth: true
    }

    // A drawn text of the prompt, in the rounded face; its soft shadow is the panel's.
    component ShadowText: Text {
        color: "white"
        textFormat: Text.PlainText
        font.family: "Comfortaa"
        font.weight: Font.Bold
        font.styleName: "Bold"
    }

    // An artwork image at most `maxHeight` high, keeping its aspect ratio.
    component ArtImage: Image {
        property real maxHeight: 50
        readonly property bool ready: status === Image.Ready
        height: ready ? Math.min(maxHeight, implicitHeight) : 0
        width: ready && implicitHeight > 0 ? implicitWidth * height / implicitHeight : 0
        fillMode: Image.PreserveAspectFit
        visible: ready
        smooth: true
    }

    component Choice: Row {
        id: choice
        property bool selected: false
        property string label
        property url labelSource
        property url markerSource
        readonly property alias marker: marker
        readonly property alias labelItem: labelItem

        spacing: 12

        Item {
            id: marker
            objectName: "marker"
            anchors.verticalCenter: parent.verticalCenter
            width: markerImage.ready ? markerImage.width : drawnArrow.width
            height: markerImage.ready ? markerImage.height : drawnArrow.height
            // The hidden marker keeps its space, so the labels do not move.
            opacity: choice.selected ? 1 : 0

            ArtImage {
                id: markerImage
                objectName: "markerImage"
                source: choice.markerSource
                maxHeight: 34
                height: ready ? 34 : 0
            }
            // The drawn marker: a right-pointing triangle in the title font.
            Text {
                id: drawnArrow
                objectName: "markerArrow"
                visible: !markerImage.ready
                text: "\u25B6"
                textFormat: Text.PlainText
                color: "yellow"
                font.pixelSize: 28
            }
        }

        Item {
            id: labelItem
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            width: labelImage.ready ? labelImage.width : labelText.implicitWidth
            height: labelImage.ready ? labelImage.height : labelText.implicitHeight
            opacity: choice.selected ? 1 : 0.7
            scale: choice.selected ? 1.08 : 1
            Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

            ArtImage {
                id: labelImage
                objectName: "labelImage"
                source: choice.labelSource
            }
            ShadowText {
                id: labelText
                objectName: "labelText"
                visible: !labelImage.ready
                text: choice.label
                font.pixelSize: 34
            }
        }
    }

    ReferenceScaled {
        anchors.fill: parent

        // One soft shadow under everything the panel draws, texts and pictures.
        SoftShadow {
            source: panel
            shadowRadius: 10
            shadowOpacity: 0.8
            verticalOffset: 4
        }

        Column {
            id: panel
            objectName: "exitPanel"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 60
            spacing: 26

            Item {
                objectName: "exitHeader"
                anchors.horizontalCenter: parent.horizontalCenter
                width: headerImage.ready ? headerImage.width : headerText.implicitWidth
                height: headerImage.ready ? headerImage.height : headerText.implicitHeight
                ArtImage {
                    id: headerImage
                    objectName: "headerImage"
                    source: ImageSources.cached(LibraryPaths.frontendImage("Text_Exit_WouldYouLikeToExit.png"))
                }
                ShadowText {
                    id: headerText
                    objectName: "headerText"
                    visible: !headerImage.ready
                    text: "Would you like to exit?"
                    font.pixelSize: 34
                }
            }

            Row {
                objectName: "exitChoices"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 60
                topPadding: 4
                Choice {
                    objectName: "choiceYes"
                    selected: root.selection === 0
                    label: "Yes"
                    labelSource: ImageSources.cached(LibraryPaths.frontendImage("Text_Exit_Yes.png"))
                    markerSource: ImageSources.cached(LibraryPaths.frontendImage("Menu_Exit_Arrow.png"))
                }
                Choice {
                    objectName: "choiceNo"
                    selected: root.selection === 1
                    label: "No"
                    labelSource: ImageSources.cached(LibraryPaths.frontendImage("Text_Exit_No.png"))
                    markerSource: ImageSources.cached(LibraryPaths.frontendImage("Menu_Exit_Arrow.png"))
                }
            }

            Text {
                objectName: "exitHint"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 16
                text: "←  →  choose      Return  confirm      Esc  cancel"
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 16
            }
        }
    }
}
