pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// The main menu's arcade invitation: a joystick rocking between an up and a down chevron above a
// prompt that alternates between "PRESS START" and "FREE PLAY". Decorative only; takes no input.
Column {
    id: root

    // View-local state; a new overlay always starts with "PRESS START" and the stick at +17 degrees.
    property bool bobUp: false
    property bool showFreePlay: false

    // Timings in ms (shortened by tests).
    property int rockDuration: 850
    property int swapInterval: 1600
    property int fadeDuration: 450

    readonly property alias joystick: joystick
    readonly property alias pressStart: pressStart
    readonly property alias freePlay: freePlay

    spacing: 8
    enabled: false

    component Chevron: Shape {
        id: chevron
        property bool up: true
        width: 20
        height: 17
        antialiasing: true
        ShapePath {
            strokeColor: Qt.rgba(1, 1, 1, 0.5)
            strokeWidth: 3
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 2; startY: chevron.up ? 12 : 5
            PathLine { x: 10; y: chevron.up ? 4 : 13 }
            PathLine { x: 18; y: chevron.up ? 12 : 5 }
        }
    }

    Chevron {
        objectName: "chevronUp"
        up: true
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Joystick {
        id: joystick
        width: 100
        height: 118
        anchors.horizontalCenter: parent.horizontalCenter
        tilt: 17
    }

    Chevron {
        objectName: "chevronDown"
        up: false
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Item {
        width: Math.max(pressStart.implicitWidth, freePlay.implicitWidth)
        height: 36
        anchors.horizontalCenter: parent.horizontalCenter

        component Prompt: Item {
            property alias text: label.text
            implicitWidth: label.implicitWidth
            anchors.fill: parent
            anchors.topMargin: 6
            Behavior on opacity {
                NumberAnimation { duration: root.fadeDuration; easing.type: Easing.InOutQuad }
            }
            SoftShadow {
                source: label
                shadowRadius: 4
                shadowOpacity: 0.9
            }
            Text {
                id: label
                anchors.centerIn: parent
                textFormat: Text.PlainText
                font.family: "Comfortaa"
                font.pixelSize: 22
                font.weight: Font.Bold
                font.styleName: "Bold"
                font.letterSpacing: 3
                color: "white"
            }
        }

        Prompt {
            id: pressStart
            objectName: "pressStart"
            text: "PRESS START"
            opacity: root.showFreePlay ? 0 : 1
        }
        Prompt {
            id: freePlay
            objectName: "freePlay"
            text: "FREE PLAY"
            opacity: root.showFreePlay ? 1 : 0
        }
    }

    // The stick swings from +17 to -17 degrees and back without pause for as long as it is shown.
    SequentialAnimation {
        running: true
        loops: Animation.Infinite
        PropertyAction { target: root; property: "bobUp"; value: true }
        NumberAnimation {
            target: joystick; property: "tilt"; from: 17; to: -17
            duration: root.rockDuration; easing.type: Easing.InOutQuad
        }
        PropertyAction { target: root; property: "bobUp"; value: false }
        NumberAnimation {
            target: joystick; property: "tilt"; from: -17; to: 17
            duration: root.rockDuration; easing.type: Easing.InOutQuad
        }
    }

    Timer {
        interval: root.swapInterval
        repeat: true
        running: true
        onTriggered: root.showFreePlay = !root.showFreePlay
    }
}
