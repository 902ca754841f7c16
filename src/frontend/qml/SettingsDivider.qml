import QtQuick
import QtQuick.Layouts

// The line between the blocks of a settings section.
Rectangle {
    Layout.fillWidth: true
    Layout.topMargin: 2
    Layout.bottomMargin: 2
    implicitHeight: 1
    color: Qt.rgba(1, 1, 1, 0.14)
}
