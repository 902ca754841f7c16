import QtQuick

// White plain text of the front end. Its soft shadow is drawn by the group it sits in (a
// SoftShadow over the group), so the letters stay sharp at any scale.
Text {
    color: "white"
    textFormat: Text.PlainText
}
