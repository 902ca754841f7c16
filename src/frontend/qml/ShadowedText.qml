import QtQuick

// White plain text with the small dark shadow the front end's texts carry over bright backgrounds.
Text {
    color: "white"
    textFormat: Text.PlainText
    style: Text.Raised
    styleColor: Qt.rgba(0, 0, 0, 0.8)
}
