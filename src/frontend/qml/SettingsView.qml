pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zephyrola.FrontEnd
import Zephyrola.State

// The settings sheet's content: the header with Done and the seven sections in one scrolling
// column. It keeps nothing of its own: every control shows and writes the preferences or the
// state, or asks one of the shared services, and takes effect at once. Closing by any means writes
// false to AppState.showSettings.
FocusScope {
    id: root

    required property AppState appState
    property VideoConversionManager videoConv
    property GoogleDriveAuthManager driveAuth
    property ArtSyncManager artSync
    // Only the name of the first controller is read.
    property ControllerManager controller: ControllerManager

    readonly property AppSettings settings: appState.settings
    readonly property alias scroller: scroller

    readonly property bool converting: videoConv !== null && videoConv.isRunning
    readonly property bool signedIn: driveAuth !== null && driveAuth.isSignedIn
    readonly property bool signingIn: driveAuth !== null && driveAuth.isSigningIn
    readonly property bool syncing: artSync !== null && artSync.isRunning

    readonly property list<string> shaderValues: ["off", "crtGeom", "crtGeomDeluxe"]

    implicitWidth: 600
    implicitHeight: 560

    function close() {
        appState.showSettings = false
    }

    // Done is the default button: Return closes the sheet wherever the focus is, as nothing in the
    // sheet takes Return for itself (an open shader list takes it first; the closed picker would
    // swallow it, so it passes it on, see below).
    Keys.onReturnPressed: close()
    Keys.onEnterPressed: close()
    // Done's blue, dark enough for its white text to read (contrast above 4.5:1).
    readonly property color doneColor: "#1565c0"

    function applyFullScreen(on) {
        settings.fullScreen = on
        WindowControl.setFullScreen(root.Window.window, on)
    }
    function applyHideGamesWithoutArt(hide) {
        settings.hideGamesWithoutArt = hide
        // A game list shows again with the new filter, read off the GUI thread; the letter menu
        // belongs to the list it was opened on.
        if (appState.inGameList) {
            appState.alphabetMode = false
            appState.enterSelectedSystem()
        }
    }
    function setSystemEnabled(key, enabled) {
        settings.setSystem(key, enabled)
        appState.reloadSystems()
    }
    function openThemeEditor() {
        appState.showSettings = false
        appState.showThemeEditor = true
    }
    // "MAME 0.251", "ares v132", or the name alone when the version is unknown; "(not found)"
    // when the emulator is missing.
    function emulatorText(ares) {
        const name = ares ? "ares" : "MAME"
        if (!EmulatorVersions.loaded)
            return name
        if (!(ares ? EmulatorVersions.aresFound : EmulatorVersions.mameFound))
            return name + " (not found)"
        const version = ares ? EmulatorVersions.aresVersion : EmulatorVersions.mameVersion
        if (version.length === 0)
            return name
        return name + (ares ? " v" : " ") + version
    }
    readonly property string emulatorsFooter: EmulatorVersions.loaded
        ? "Emulators found: " + emulatorText(false) + " \u00b7 " + emulatorText(true)
        : "Emulators found: looking\u2026"

    // A control reached with Tab is scrolled into view.
    function scrollToFocus(item) {
        if (item === null || !sections.contains(sections.mapFromItem(item, 0, 0)))
            return
        const top = item.mapToItem(sections, 0, 0).y + sections.y
        const bottom = top + item.height
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 24)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height,
                                         bottom - scroller.height + 24)
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            root.scrollToFocus(root.Window.activeFocusItem)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Label {
                objectName: "settingsTitle"
                text: "Zephyrola Settings"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
            }
            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "doneButton"
                text: "Done"
                highlighted: true
                Material.accent: root.doneColor
                palette.highlight: root.doneColor
                palette.highlightedText: "white"
                onClicked: root.close()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.14)
        }

        Flickable {
            id: scroller
            objectName: "settingsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: sections.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }

            ColumnLayout {
                id: sections
                x: 24
                y: 24
                width: scroller.width - 48
                spacing: 24

                SettingsSection {
                    objectName: "displaySection"
                    title: "Display"

                    SettingsSwitch {
                        objectName: "fullScreen"
                        text: "Full Screen"
                        on: root.settings.fullScreen
                        onToggledTo: (value) => root.applyFullScreen(value)
                    }
                    SettingsCaption {
                        text: "Fills the whole display, HyperSpin-style. Applied now and on next launch."
                    }
                    SettingsDivider {}
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: "CRT shader"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            Layout.fillWidth: true
                        }
                        ComboBox {
                            id: shaderPicker
                            objectName: "shaderPicker"
                            // As wide as its longest label, which shows whole, in the box and in
                            // the list.
                            implicitContentWidthPolicy: ComboBox.WidestText
                            font.pixelSize: 13
                            model: ["Off (sharp)", "CRT-Geom (light)", "CRT-Geom Deluxe (heavy)"]
                            // The list's rows in the box's own type, so what fits the box fits
                            // them.
                            delegate: ItemDelegate {
                                required property string modelData
                                required property int index
                                width: ListView.view ? ListView.view.width : implicitWidth
                                text: modelData
                                font: shaderPicker.font
                                highlighted: shaderPicker.highlightedIndex === index
                            }
                            // Return closes the sheet while the list is closed; an open list takes
                            // it to choose.
                            Keys.onReturnPressed: (event) => {
                                if (popup.visible)
                                    event.accepted = false
                                else
                                    root.close()
                            }
                            Keys.onEnterPressed: (event) => {
                                if (popup.visible)
                                    event.accepted = false
                                else
                                    root.close()
                            }
                            currentIndex: root.shaderValues.indexOf(root.settings.shader)
                            onActivated: (index) => {
                                root.settings.shader = root.shaderValues[index]
                                currentIndex = Qt.binding(() => root.shaderValues.indexOf(root.settings.shader))
                            }
                        }
                    }
                    SettingsCaption {
                        objectName: "shaderCaption"
                        text: "Applied to MAME; takes effect next time you launch a game. ares 126 (Debian 12) has no shaders and ignores it."
                    }
                    SettingsDivider {}
                    SettingsSwitch {
                        objectName: "hideGames"
                        text: "Hide games without wheel art"
                        on: root.settings.hideGamesWithoutArt
                        onToggledTo: (value) => root.applyHideGamesWithoutArt(value)
                    }
                }

                SettingsSection {
                    objectName: "controllerSection"
                    title: "Controller"

                    RowLayout {
                        id: controllerRow
                        readonly property string name: root.controller !== null ? root.controller.controllerName : ""
                        spacing: 8
                        Image {
                            objectName: "controllerSymbol"
                            source: controllerRow.name.length > 0 ? "gamecontroller-fill-green.svg"
                                                                  : "gamecontroller-secondary.svg"
                            sourceSize: Qt.size(22, 22) // qmllint disable type
                        }
                        Label {
                            objectName: "controllerStatus"
                            text: controllerRow.name.length > 0 ? controllerRow.name : "No controller detected"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: controllerRow.name.length > 0 ? Qt.rgba(1, 1, 1, 0.92) : Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    SettingsCaption {
                        text: "Plug in or pair an Xbox, PlayStation, or 8BitDo pad \u2014 it drives the wheel (D-pad/stick to move, \u25ceA select, \u25ceB back, \u25ceY letter menu). In games, MAME and ares map a standard controller automatically."
                    }
                    SettingsButton {
                        objectName: "pairButton"
                        text: "Pair a Bluetooth Controller"
                        icon.source: "radiowaves.svg"
                        enabled: !BluetoothPairing.isPairing
                        onClicked: BluetoothPairing.pair()
                    }
                    SettingsCaption {
                        objectName: "pairCaption"
                        visible: BluetoothPairing.caption.length > 0
                        text: BluetoothPairing.caption
                    }
                    SettingsDivider {}
                    SettingsCaption {
                        text: "Set up your controller for NES/SNES/Master System (ares): open ares, go to Settings \u2192 Input, pick the system's Gamepad and press each button on your controller. It's saved and used automatically when you launch those games."
                    }
                    SettingsButton {
                        objectName: "openAresButton"
                        text: "Open ares to Map Controller\u2026"
                        icon.source: "gamecontroller-circle.svg"
                        onClicked: root.appState.openAres()
                    }
                }

                SettingsSection {
                    objectName: "themesSection"
                    title: "Themes"

                    SettingsCaption {
                        text: "Open any system's theme, then move, resize, replace or delete its artwork layers (PNG with transparency). The front end closes while you edit and returns when you're done."
                    }
                    SettingsButton {
                        objectName: "themeEditorButton"
                        text: "Open Theme Editor"
                        icon.source: "paintbrush.svg"
                        onClicked: root.openThemeEditor()
                    }
                }

                SettingsSection {
                    objectName: "systemsSection"
                    title: "Systems"

                    SettingsCaption {
                        text: "Choose which systems appear on the main wheel. More arrive with each monthly update."
                    }
                    Repeater {
                        model: SystemCatalogue.systems
                        delegate: SettingsSwitch {
                            required property var modelData
                            objectName: "system_" + modelData.key
                            text: modelData.displayName
                            caption: "Runs on " + root.emulatorText(modelData.runsOnAres === true)
                            on: !root.settings.disabledSystems.includes(modelData.key)
                            onToggledTo: (value) => root.setSystemEnabled(modelData.key, value)
                        }
                    }
                    Label {
                        objectName: "emulatorsFooter"
                        Layout.topMargin: 2
                        text: root.emulatorsFooter
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Qt.rgba(1, 1, 1, 0.4)
                    }
                }

                SettingsSection {
                    objectName: "librarySection"
                    title: "Library Folder"

                    SettingsCaption {
                        text: "Put your ROMs in Roms/ and your HyperSpin media in Media/. Zephyrola always reads from this folder."
                    }
                    SettingsButton {
                        objectName: "openLibraryButton"
                        text: "Open Zephyrola Folder in File Manager"
                        icon.source: "folder.svg"
                        onClicked: LibraryPaths.openLibraryFolder()
                    }
                }

                SettingsSection {
                    objectName: "previewSection"
                    title: "Preview Videos"

                    SettingsCaption {
                        text: "Convert every .flv preview to .mp4 in one pass (otherwise each one is converted the first time it plays). Originals are deleted as each one converts. Needs ffmpeg (sudo apt install ffmpeg)."
                    }
                    RowLayout {
                        SettingsButton {
                            objectName: "convertButton"
                            text: "Convert all FLV \u2192 MP4"
                            icon.source: "film.svg"
                            enabled: root.videoConv !== null && !root.converting
                            onClicked: root.videoConv.convertAll()
                        }
                        ProgressBar {
                            objectName: "convertProgress"
                            visible: root.converting && root.videoConv.total > 0
                            Layout.preferredWidth: 160
                            from: 0
                            to: root.videoConv !== null ? Math.max(root.videoConv.total, 1) : 1
                            value: root.videoConv !== null ? root.videoConv.done : 0
                        }
                    }
                    SettingsCaption {
                        objectName: "convertStatus"
                        visible: text.length > 0
                        text: root.videoConv !== null ? root.videoConv.status : ""
                    }
                }

                SettingsSection {
                    objectName: "cloudSection"
                    title: "Cloud Media Sync"

                    SettingsCaption {
                        text: "Sign in with the Google account that has Viewer access, paste the shared folder link, then Sync. Zephyrola mirrors it into your library \u2014 the folder is laid out just like ~/Zephyrola (Media/, Databases/, Bezels/\u2026). It only adds or updates files and never deletes yours."
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Image {
                            visible: root.signedIn
                            source: "checkmark-circle-fill-green.svg"
                            sourceSize: Qt.size(18, 18) // qmllint disable type
                        }
                        Label {
                            objectName: "accountLabel"
                            visible: root.signedIn
                            text: root.driveAuth !== null && root.driveAuth.email.length > 0
                                  ? root.driveAuth.email : "Google account connected"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "#30d158"
                        }
                        Item {
                            visible: root.signedIn
                            Layout.fillWidth: true
                        }
                        SettingsButton {
                            objectName: "signOutButton"
                            visible: root.signedIn
                            text: "Sign Out"
                            enabled: !root.syncing
                            onClicked: root.driveAuth.signOut()
                        }
                        SettingsButton {
                            objectName: "signInButton"
                            visible: !root.signedIn
                            text: "Sign in with Google"
                            icon.source: "person-badge-checkmark.svg"
                            // While an attempt waits for the browser (its tab may have been
                            // closed) a press starts over; only the code exchange is waited for.
                            enabled: root.driveAuth !== null && root.driveAuth.isConfigured
                                     && (!root.signingIn || root.driveAuth.isWaitingForBrowser)
                                     && !root.syncing
                            onClicked: root.driveAuth.signIn()
                        }
                    }
                    SettingsCaption {
                        objectName: "authStatus"
                        visible: text.length > 0
                        text: root.driveAuth !== null ? root.driveAuth.status : ""
                    }
                    TextField {
                        id: linkField
                        objectName: "driveLinkField"
                        Layout.fillWidth: true
                        font.pixelSize: 12
                        font.family: "monospace"
                        placeholderText: "https://drive.google.com/drive/folders/\u2026"
                        enabled: !root.syncing && !root.signingIn
                        // Every edit is stored at once; while the field is being edited it keeps
                        // its own text (the cursor stays put), otherwise it shows the preference.
                        onTextEdited: root.settings.driveFolderLink = text
                        Binding on text {
                            when: !linkField.activeFocus
                            value: root.settings.driveFolderLink
                        }
                    }
                    RowLayout {
                        SettingsButton {
                            objectName: "syncButton"
                            text: "Sync from Google Drive"
                            icon.source: "arrow-down-circle.svg"
                            enabled: root.artSync !== null && !root.syncing && root.signedIn
                            onClicked: root.artSync.sync()
                        }
                        ProgressBar {
                            objectName: "syncProgress"
                            visible: root.syncing
                            indeterminate: true
                            Layout.preferredWidth: 160
                        }
                    }
                    SettingsCaption {
                        objectName: "syncStatus"
                        visible: text.length > 0
                        text: root.artSync !== null ? root.artSync.status : ""
                    }
                }
            }
        }
    }
}
