import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled switch of the settings sheet: the label (and an optional caption under it) on the
// left, the switch on the right. It shows `on` and reports the user's change through toggledTo;
// the owner writes the preference, and the switch follows it again.
RowLayout {
    id: row

    required property string text
    property string caption: ""
    property bool on: false
    readonly property alias control: control

    signal toggledTo(bool value)

    Layout.fillWidth: true
    spacing: 8

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        // Labels that may stretch, so the switch sits at the right edge.
        Label {
            objectName: row.objectName + "Label"
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            font.pixelSize: 14
        }
        Label {
            objectName: row.objectName + "Caption"
            Layout.fillWidth: true
            visible: row.caption.length > 0
            text: row.caption
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }
    Switch {
        id: control
        objectName: row.objectName + "Switch"
        checked: row.on
        onToggled: {
            row.toggledTo(checked)
            checked = Qt.binding(() => row.on)
        }
    }
}
