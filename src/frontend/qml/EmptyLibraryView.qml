import QtQuick
import QtQuick.Controls
import Zephyrola.FrontEnd
import Zephyrola.State

// Shown while no system is enabled: at start-up until the systems are loaded, and whenever every
// system is switched off.
Item {
    id: root

    required property AppState appState

    Column {
        anchors.centerIn: parent
        spacing: 18

        Text {
            objectName: "emptyTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Zephyrola"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 52
            // The heaviest rounded face there is.
            font.family: "Comfortaa"
            font.weight: Font.Bold
            font.styleName: "Bold"
        }
        Text {
            objectName: "emptyMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(460, implicitWidth)
            text: "Your library is empty. Drop your ROMs and HyperSpin media into the Zephyrola folder in your Home directory, then reopen."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: 13
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Button {
                objectName: "openFolderButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "Open Zephyrola Folder"
                icon.source: "folder.svg"
                highlighted: true
                font.capitalization: Font.MixedCase
                onClicked: LibraryPaths.openLibraryFolder()
            }
            Button {
                objectName: "settingsButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "Settings"
                font.capitalization: Font.MixedCase
                onClicked: root.appState.showSettings = true
            }
        }
    }
}
