pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// An arcade joystick drawn from shapes: a dark oval base and a stick with a blue ball, the stick
// leaning towards or away from the viewer by `tilt` degrees about the horizontal axis.
Item {
    id: root

    property real tilt: 0

    implicitWidth: 100
    implicitHeight: 118

    // Base shadow: a soft dark oval below the base.
    Repeater {
        model: 3
        Shape {
            id: oval
            required property int index
            width: 98 + 4 * index
            height: 30 + 4 * index
            anchors.horizontalCenter: parent.horizontalCenter
            y: root.height - 30 + 4 - 2 * index
            opacity: 0.25 - 0.06 * index
            ShapePath {
                strokeWidth: -1
                fillColor: "black"
                PathAngleArc {
                    centerX: 49 + 2 * oval.index; centerY: 15 + 2 * oval.index
                    radiusX: 49 + 2 * oval.index; radiusY: 15 + 2 * oval.index
                    startAngle: 0; sweepAngle: 360
                }
            }
        }
    }

    Shape {
        id: base
        objectName: "joystickBase"
        width: 98
        height: 30
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        antialiasing: true
        ShapePath {
            strokeColor: Qt.rgba(0, 0, 0, 0.6)
            strokeWidth: 1
            fillGradient: LinearGradient {
                x1: 0; y1: 0; x2: 0; y2: 30
                GradientStop { position: 0; color: Qt.rgba(0.3, 0.3, 0.3, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.07, 0.07, 0.07, 1) }
            }
            PathAngleArc {
                centerX: 49; centerY: 15
                radiusX: 48.5; radiusY: 14.5
                startAngle: 0; sweepAngle: 360
            }
        }
    }

    Column {
        id: stick
        objectName: "joystickStick"
        spacing: -8
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        transform: Rotation {
            origin.x: stick.width / 2
            origin.y: stick.height
            axis { x: 1; y: 0; z: 0 }
            angle: root.tilt
        }

        Item {
            width: 48
            height: 48
            anchors.horizontalCenter: parent.horizontalCenter
            z: 1

            // The ball's shadow, a little below it.
            Rectangle {
                x: 0; y: 3
                width: 48; height: 48; radius: 24
                color: Qt.rgba(0, 0, 0, 0.3)
            }
            Shape {
                id: ball
                anchors.fill: parent
                antialiasing: true
                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: 0.35 * 48; centerY: 0.3 * 48; centerRadius: 42
                        focalX: centerX; focalY: centerY; focalRadius: 2
                        GradientStop { position: 0; color: Qt.rgba(0.6, 0.88, 1.0, 1) }
                        GradientStop { position: 1; color: Qt.rgba(0, 0.42, 0.85, 1) }
                    }
                    PathAngleArc {
                        centerX: 24; centerY: 24; radiusX: 24; radiusY: 24
                        startAngle: 0; sweepAngle: 360
                    }
                }
            }
            Rectangle {
                width: 11; height: 11; radius: 5.5
                x: (48 - 11) / 2 - 9
                y: (48 - 11) / 2 - 11
                color: Qt.rgba(1, 1, 1, 0.75)
            }
        }

        Rectangle {
            width: 15
            height: 60
            radius: 7.5
            anchors.horizontalCenter: parent.horizontalCenter
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(0.55, 0.55, 0.55, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.15, 0.15, 0.15, 1) }
            }
        }
    }
}
