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
    // The cloud services the settings sheet drives; the program hands them in when the sheet first
    // opens.
    property GoogleDriveAuthManager driveAuth
    property ArtSyncManager artSync

    // Until the systems have been read there is nothing true to say: a plain dark frame.
    readonly property string screenName: appState.showThemeEditor ? "editor"
                                         : appState.systemCount > 0 ? "frontEnd"
                                         : appState.systemsLoaded ? "empty" : "loading"
    readonly property alias screen: screen
    readonly property alias alert: alert
    readonly property alias settingsSheet: settingsSheet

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
        // Over the settings sheet when both are up.
        z: 1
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
        // However it closes, the message is cleared and the keyboard goes back to the screen, or to
        // the settings sheet when the alert came up over it.
        onClosed: {
            if (root.appState.hasAlert)
                root.appState.clearAlert()
            if (settingsSheet.visible)
                settingsSheet.contentItem.forceActiveFocus()
            else
                screen.forceActiveFocus()
        }
    }

    // The settings sheet over whichever screen is shown, while AppState.showSettings is set. Its
    // content is made each time it opens, so the cloud services are asked for only then.
    Dialog {
        id: settingsSheet
        objectName: "settingsSheet"
        anchors.centerIn: parent
        // 600 by 560, or the whole window when it is smaller: the sheet scrolls to its last
        // control in any window.
        width: Math.min(600, parent.width)
        height: Math.min(560, parent.height)
        // The content fills the sheet; the style's own margins would take from it.
        padding: 0
        topPadding: 0
        bottomPadding: 0
        leftPadding: 0
        rightPadding: 0
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.55)
        }

        // The sheet's component uses the ids around it (see the screens above).
        // qmllint disable unqualified
        contentItem: Loader {
            objectName: "settingsLoader"
            focus: true
            active: settingsSheet.visible
            sourceComponent: SettingsView {
                objectName: "settingsView"
                focus: true
                appState: root.appState
                videoConv: root.videoConv as VideoConversionManager
                driveAuth: root.driveAuth
                artSync: root.artSync
            }
        }
        // qmllint enable unqualified
        onOpened: contentItem.forceActiveFocus()
        // However it closes (Done, Return, Escape), the flag goes back to false.
        onClosed: {
            if (root.appState.showSettings)
                root.appState.showSettings = false
            if (!alert.visible)
                screen.forceActiveFocus()
        }
    }

    Connections {
        target: root.appState
        function onShowSettingsChanged() {
            if (root.appState.showSettings)
                settingsSheet.open()
            else
                settingsSheet.close()
        }
        function onAlertMessageChanged() {
            if (root.appState.hasAlert)
                alert.open()
            else
                alert.close()
        }
    }
    // A sheet or alert asked for before the view is in a window opens once it is.
    function openPending() {
        if (root.Window.window === null)
            return
        if (appState.showSettings)
            settingsSheet.open()
        if (appState.hasAlert)
            alert.open()
    }
    Window.onWindowChanged: Qt.callLater(openPending) // qmllint disable type
    Component.onCompleted: openPending()
}
