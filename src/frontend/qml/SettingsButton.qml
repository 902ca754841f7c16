import QtQuick
import QtQuick.Controls

// A button of the settings sheet: its text as written, with an optional icon of the project's own.
Button {
    font.capitalization: Font.MixedCase
    font.pixelSize: 13
    icon.width: 18
    icon.height: 18
}
