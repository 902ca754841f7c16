import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An explanatory line of the settings sheet: small, secondary, wrapping. Also carries the services'
// status texts, which come from outside and are shown as plain text.
Label {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 12
    color: Qt.rgba(1, 1, 1, 0.6)
}
