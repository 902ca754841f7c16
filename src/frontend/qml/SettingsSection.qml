import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One section of the settings sheet: its title in the headline style, then the section's rows.
ColumnLayout {
    id: section

    required property string title

    spacing: 8

    Label {
        objectName: section.objectName + "Title"
        text: section.title
        textFormat: Text.PlainText
        font.pixelSize: 15
        font.bold: true
    }
}
