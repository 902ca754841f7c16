import QtQuick
import QtQuick.Controls
import Zephyrola.FrontEnd
import Zephyrola.Editor
import Zephyrola.State

// The whole content of the main window: the theme editor, the front end or the empty-library
// screen, and the alert that reports a failed launch.
FocusScope {
    id: root

    required property AppState appState
    property QtObject videoConv: null

    // Until the systems have been read there is nothing true to say: a plain dark frame.
    readonly property string screenName: appState.showThemeEditor ? "editor"
                                         : appState.systemCount > 0 ? "frontEnd"
                                         : appState.systemsLoaded ? "empty" : "loading"
    readonly property alias screen: screen
    readonly property alias alert: alert

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // The one command of the application.
    Action {
        objectName: "settingsCommand"
        text: "Settings\u2026"
        shortcut: "Ctrl+,"
        onTriggered: root.appState.showSettings = true
    }

    Loader {
        id: screen
        objectName: "screen"
        anchors.fill: parent
        focus: true
        sourceComponent: root.screenName === "editor" ? editorScreen
                         : root.screenName === "frontEnd" ? frontEndScreen
                         : root.screenName === "empty" ? emptyScreen : null
    }

    // Loaded components use the ids around them: Qt 6.4's Loader cannot load components bound to
    // this file (pragma ComponentBehavior: Bound), and its qmllint reads such ids as unqualified.
    // qmllint disable unqualified
    Component {
        id: frontEndScreen
        FrontEndView {
            objectName: "frontEnd"
            appState: root.appState
            videoConv: root.videoConv
        }
    }
    Component {
        id: emptyScreen
        EmptyLibraryView {
            objectName: "emptyLibrary"
            appState: root.appState
        }
    }
    Component {
        id: editorScreen
        Loader {
            objectName: "themeEditor"
            sourceComponent: ThemeEditorView {
                appState: root.appState
            }
        }
    }
    // qmllint enable unqualified

    Dialog {
        id: alert
        objectName: "launchAlert"
        anchors.centerIn: parent
        modal: true
        focus: true
        title: "Couldn\u2019t Launch"
        closePolicy: Popup.CloseOnEscape
        // Dims the screen behind the alert.
        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.55)
        }
        width: Math.min(parent.width - 80, 460)

        // A modal alert blocks the window's shortcuts; the command works whatever the window shows.
        Shortcut {
            sequence: "Ctrl+,"
            enabled: alert.visible
            onActivated: root.appState.showSettings = true
        }

        contentItem: Label {
            objectName: "launchAlertMessage"
            text: root.appState.alertMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                id: okButton
                objectName: "launchAlertOK"
                text: "OK"
                focus: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
                Keys.onReturnPressed: alert.close()
                Keys.onEnterPressed: alert.close()
            }
        }
        onRejected: close()
        onOpened: okButton.forceActiveFocus()
        // However it closes, the message is cleared and the keyboard goes back to the screen.
        onClosed: {
            if (root.appState.hasAlert)
                root.appState.alertMessage = ""
            screen.forceActiveFocus()
        }
    }

    Connections {
        target: root.appState
        function onAlertMessageChanged() {
            if (root.appState.hasAlert)
                alert.open()
            else
                alert.close()
        }
    }
    Component.onCompleted: {
        if (appState.hasAlert)
            alert.open()
    }
}
