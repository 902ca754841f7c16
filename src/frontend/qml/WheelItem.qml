import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes

// One wheel entry: its art fitted into the slot with a soft shadow, or its title in large rounded
// type when it has no art or the art cannot be read.
Item {
    id: root

    property var entry: null
    property bool selected: false

    readonly property url artURL: entry && entry.imageURL !== undefined && entry.imageURL !== null
                                  ? String(entry.imageURL) : ""
    readonly property bool showsArt: art.status === Image.Ready
    // The art is there, or there is none, or it could not be read: what the slot draws is final.
    readonly property bool artSettled: String(artURL) === "" || art.status !== Image.Loading
    readonly property bool showsTitle: entry !== null && (String(artURL) === "" || art.status === Image.Error)
    readonly property real shadowRadius: selected ? 10 : 5

    Image {
        id: shadow
        objectName: "artShadow"
        readonly property int pad: ImageSources.margin(root.shadowRadius)
        visible: root.showsArt
        x: -pad
        y: -pad + 3
        width: root.width + 2 * pad
        height: root.height + 2 * pad
        opacity: root.selected ? 0.85 : 0.6
        asynchronous: true
        source: root.showsArt ? ImageSources.shadow(root.artURL, root.shadowRadius) : ""
        sourceSize: Qt.size(Math.ceil(root.width), Math.ceil(root.height)) // qmllint disable type
    }

    Image {
        id: art
        objectName: "art"
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Decoded no larger than the selected slot at twice the layout size, so big art files cost
        // neither decoding time nor texture upload when they scroll in.
        sourceSize: Qt.size(Math.ceil(2 * 1.2 * root.width), Math.ceil(2 * 1.2 * root.height)) // qmllint disable type
        source: ImageSources.cached(root.artURL)
    }

    SoftShadow {
        objectName: "titleShadow"
        source: title
        shadowRadius: 4
        shadowOpacity: 0.8
    }

    Text {
        id: title
        objectName: "title"
        visible: root.showsTitle
        anchors.fill: parent
        text: root.entry ? String(root.entry.title) : ""
        textFormat: Text.PlainText
        font.family: "Comfortaa"
        font.weight: Font.Bold
        font.styleName: "Bold"
        font.pixelSize: Math.max(1, 0.6 * root.height)
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Math.floor(0.4 * font.pixelSize))
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: "white"
    }
}
