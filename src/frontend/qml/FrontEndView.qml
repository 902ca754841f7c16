import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.State
import Zephyrola.Themes

// The front end while browsing: the selection's theme or background, the information panel, the
// wheel, the alphabet menu in a game list, the attract overlay on the main menu, the conversion
// badge, the settings button and the exit prompt. Owns the keyboard (through FrontEndInput) and
// attaches the game controller when shown.
FocusScope {
    id: root

    required property AppState appState
    // The preview conversion service (or anything with its isRunning, done, total and status); its
    // badge shows while it works or when ffmpeg is missing.
    property var videoConv: null

    readonly property alias input: input
    readonly property bool inGameList: appState.inGameList
    readonly property string backgroundID: inGameList
        ? "game:" + appState.currentGame.name
        : "sys:" + appState.currentSystem.name

    // Manufacturer, year and genre that are not empty, joined by bullets; "" when none.
    function metadataLine(game) {
        const parts = []
        for (const field of ["manufacturer", "year", "genre"]) {
            const value = game[field]
            if (value !== undefined && value !== null && String(value).length > 0)
                parts.push(String(value))
        }
        return parts.join("  \u2022  ")
    }

    // What the background shows. A new selection's media take over only once they can be drawn
    // whole: while its theme is still being built, what was shown stays, for at most themeHoldMs
    // from the first change (then the selection's media without the theme take over until it
    // comes); and while the pictures of the media to show (the theme's layers or the plain
    // background's image) load, what was shown stays too. So no plain or black frame flashes
    // before a theme or a picture, however slowly pictures load, a theme never appears piece by
    // piece, and the preview starts once, in the player that keeps it.
    readonly property int themeHoldMs: 400
    property bool mediaShown: false
    property var shownTheme: null
    property bool shownHasTheme: false
    property url shownVideoURL
    property url shownImageURL
    property string shownTrigger: ""
    // The media waiting for their pictures, and those pictures, loaded by the preloader below.
    property var nextMedia: null
    property var preloadPictures: []

    function currentMedia() {
        return { theme: appState.currentTheme, hasTheme: appState.hasTheme,
                 videoURL: appState.currentVideoURL, imageURL: appState.currentImageURL,
                 trigger: backgroundID }
    }
    // The pictures the media draw, each as the view that draws it asks for it: Qt's picture cache
    // keeps a picture apart for each fill mode that crops or fits it, and a picture preloaded
    // another way would be loaded again, after the change, leaving a frame without it.
    function picturesOf(media) {
        const pictures = []
        if (media.hasTheme) {
            const layers = media.theme && media.theme.layers ? media.theme.layers : []
            for (let i = 0; i < layers.length; ++i) {
                const layer = layers[i]
                if ((layer.kind === ThemeLayer.Background || layer.kind === ThemeLayer.Artwork)
                        && String(layer.fileUrl) !== "")
                    pictures.push({ source: ImageSources.cached(layer.fileUrl),
                                    fillMode: Image.Stretch })
            }
        } else if (String(media.imageURL) !== "") {
            pictures.push({ source: ImageSources.cached(media.imageURL),
                            fillMode: plainBackground.imageFillMode })
        }
        return pictures
    }
    // The plain background fades between pictures only while it is shown; coming in place of a
    // theme, its picture appears at once, never out of the dark gradient.
    property bool plainFades: false
    function show(media) {
        holdTimer.stop()
        nextMedia = null
        plainFades = mediaShown && !shownHasTheme && !appState.gameRunning
        shownTheme = media.theme
        shownVideoURL = media.videoURL
        shownImageURL = media.imageURL
        shownTrigger = media.trigger
        shownHasTheme = media.hasTheme
        mediaShown = true
    }
    function showCurrentMedia() {
        show(currentMedia())
    }
    // The selection's media are known: their pictures start loading, and they are shown once
    // those are in (at once when there are none, or when all were loaded before).
    function prepareCurrentMedia() {
        const media = currentMedia()
        nextMedia = media
        preloadPictures = picturesOf(media)
        showWhenPreloaded()
    }
    function showWhenPreloaded() {
        if (nextMedia === null)
            return
        for (let i = 0; i < preloader.count; ++i) {
            const picture = preloader.itemAt(i) as Image
            if (picture === null || picture.status === Image.Loading)
                return
        }
        show(nextMedia)
    }
    function mediaRefreshed() {
        if (!holdTimer.running)
            holdTimer.start()
        if (appState.themePending)
            nextMedia = null
        else
            prepareCurrentMedia()
    }
    Timer {
        id: holdTimer
        objectName: "mediaHoldTimer"
        interval: root.themeHoldMs
        // Media whose pictures still load are shown once they are in (showWhenPreloaded).
        onTriggered: {
            if (root.nextMedia === null)
                root.prepareCurrentMedia()
        }
    }
    // Loads the next media's pictures into the shared picture cache, where the views showing them
    // then find them at once; it keeps the shown ones there until the next change.
    Repeater {
        id: preloader
        model: root.preloadPictures
        delegate: Image {
            required property var modelData
            visible: false
            asynchronous: true
            fillMode: modelData.fillMode
            source: modelData.source
            onStatusChanged: Qt.callLater(root.showWhenPreloaded) // qmllint disable unqualified type
        }
        onItemAdded: Qt.callLater(root.showWhenPreloaded) // qmllint disable type
    }

    // The metadata line's texts that are not empty: {manufacturer, rest: [year, genre]}.
    function metadataParts(game) {
        const present = (value) => value !== undefined && value !== null && String(value).length > 0
        const rest = []
        for (const field of ["year", "genre"]) {
            if (present(game[field]))
                rest.push(String(game[field]))
        }
        return { manufacturer: present(game.manufacturer) ? String(game.manufacturer) : "",
                 rest: rest }
    }

    function openSettings() {
        appState.showSettings = true
    }

    // Takes this screen's key events; a press of a key already held counts as its auto-repeat.
    FrontEndInput {
        id: input
        appState: root.appState
        keySource: root
        onQuitRequested: Qt.quit()
    }

    focus: true

    Component.onCompleted: {
        root.forceActiveFocus()
        ControllerManager.attach(root.appState)
        mediaRefreshed()
    }
    Connections {
        target: root.appState
        function onGameRunningChanged() {
            if (!root.appState.gameRunning)
                root.forceActiveFocus()
        }
        function onMediaRefreshed() {
            root.mediaRefreshed()
        }
        function onThemeArrived() {
            root.prepareCurrentMedia()
        }
    }

    // Background: black while a game runs, else the theme, else the plain background.
    Item {
        id: background
        objectName: "background"
        anchors.fill: parent

        Rectangle {
            objectName: "gameRunningBackground"
            anchors.fill: parent
            color: "black"
            visible: root.appState.gameRunning
        }
        Loader {
            id: themeLoader
            objectName: "themeLoader"
            anchors.fill: parent
            // Once loaded, the view stays (hidden, with no theme) while a selection shows no theme:
            // taking it down would stop its playing preview at once, which makes the media backend
            // wait on the GUI thread (a third of a second, the screen frozen); a view that stays
            // lets its preview go as on any change.
            active: !root.appState.gameRunning && (root.shownHasTheme || themeLoader.item !== null)
            visible: root.shownHasTheme
            // One theme view for every selection: a new trigger replays the entry animations.
            // Loaded components use the ids around them: Qt 6.4's Loader cannot load components bound to
            // this file (pragma ComponentBehavior: Bound), and its qmllint reads such ids as unqualified.
            // qmllint disable unqualified
            sourceComponent: ThemeView {
                objectName: "themeView"
                theme: root.shownHasTheme ? root.shownTheme : null
                videoURL: root.shownHasTheme ? root.shownVideoURL : ""
                trigger: root.shownTrigger
            }
            // qmllint enable unqualified
        }
        BackgroundView {
            id: plainBackground
            objectName: "backgroundView"
            anchors.fill: parent
            visible: !root.appState.gameRunning && root.mediaShown && !root.shownHasTheme
            fadeDuration: root.plainFades ? 350 : 0
            videoURL: visible ? root.shownVideoURL : ""
            imageURL: visible ? root.shownImageURL : ""
        }
    }

    ReferenceScaled {
        objectName: "mainLayout"
        anchors.fill: parent

        // Information panel and wheel: the two gaps share the width the panel and wheel leave.
        Item {
            id: infoAndWheel
            anchors.fill: parent
            readonly property real panelOuterWidth: 460 + 2 * 40
            readonly property real gap: Math.max(0, (width - panelOuterWidth - wheel.width) / 2)

            // One shadow under the whole panel, as its texts are drawn over any theme.
            SoftShadow {
                source: infoPanel
                shadowRadius: 6
                shadowOpacity: 0.8
            }
            // A tight dark halo right around the letters: the soft shadow alone is too thin
            // under small light text (the hint, white at 60 %) to read over white theme art or a
            // bright preview. The texts keep their place and size.
            SoftShadow {
                objectName: "infoPanelHalo"
                source: infoPanel
                halo: true
                shadowRadius: 4
                shadowOpacity: 1
                verticalOffset: 0
            }

            Column {
                id: infoPanel
                objectName: "infoPanel"
                x: infoAndWheel.gap + 40
                width: 460
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 40
                spacing: 10

                readonly property var game: root.appState.currentGame
                readonly property var system: root.appState.currentSystem
                readonly property bool showGame: root.inGameList && game.name !== ""
                readonly property bool showSystem: !root.inGameList && system.name !== ""

                ShadowedText {
                    objectName: "gameTitle"
                    visible: infoPanel.showGame
                    width: parent.width
                    text: infoPanel.showGame ? infoPanel.game.title : ""
                    font.pixelSize: 34
                    font.family: "Comfortaa"
                    font.weight: Font.Bold
                    font.styleName: "Bold"
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                // Manufacturer, year and genre on one line: year and genre always whole, the
                // manufacturer shortened when the line is too long.
                Item {
                    id: metadata
                    objectName: "gameMetadata"
                    readonly property string text: infoPanel.showGame
                                                   ? root.metadataLine(infoPanel.game) : ""
                    readonly property var parts: infoPanel.showGame
                                                 ? root.metadataParts(infoPanel.game) : ({})
                    visible: text.length > 0
                    width: parent.width
                    height: yearGenre.implicitHeight
                    opacity: 0.85

                    ShadowedText {
                        id: maker
                        objectName: "gameManufacturer"
                        visible: text.length > 0
                        text: metadata.parts.manufacturer || ""
                        width: Math.max(0, Math.min(implicitWidth, metadata.width - yearGenre.width))
                        font.pixelSize: 20
                        elide: Text.ElideRight
                    }
                    ShadowedText {
                        id: yearGenre
                        objectName: "gameYearGenre"
                        visible: text.length > 0
                        x: maker.visible ? maker.width : 0
                        text: (metadata.parts.rest || []).length === 0 ? ""
                              : (maker.text.length > 0 ? "  \u2022  " : "")
                                + metadata.parts.rest.join("  \u2022  ")
                        width: Math.min(implicitWidth, metadata.width)
                        font.pixelSize: 20
                        elide: Text.ElideRight
                    }
                }
                ShadowedText {
                    objectName: "gameHint"
                    visible: infoPanel.showGame
                    topPadding: 6
                    text: "Return to play  \u2022  Backspace to go back"
                    font.pixelSize: 16
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                ShadowedText {
                    objectName: "systemName"
                    visible: infoPanel.showSystem
                    width: parent.width
                    text: infoPanel.showSystem ? infoPanel.system.displayName : ""
                    font.pixelSize: 40
                    font.family: "Comfortaa"
                    font.weight: Font.Bold
                    font.styleName: "Bold"
                    elide: Text.ElideRight
                }
                ShadowedText {
                    objectName: "systemCount"
                    visible: infoPanel.showSystem
                    text: root.appState.systemCount + " systems"
                    font.pixelSize: 17
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
            }

            WheelView {
                id: wheel
                objectName: "wheel"
                anchors.right: parent.right
                width: 560
                height: parent.height
                model: root.appState.wheelModel
                selectedIndex: root.appState.selectedIndex
                pointerURL: root.appState.currentPointerURL
                radius: 7
            }
        }

        SoftShadow {
            source: gameListProblem
            shadowRadius: 6
        }
        // In place of an empty wheel: why the entered system has no games, with the list's path.
        ShadowedText {
            id: gameListProblem
            objectName: "gameListProblem"
            visible: root.inGameList && root.appState.gameCount === 0
                     && root.appState.gameListProblem.length > 0
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 1600)
            text: root.appState.gameListProblem
            font.pixelSize: 28
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }

        Loader {
            objectName: "alphabetMenuLoader"
            anchors.centerIn: parent
            // Drawn only in a game list, whatever the flag says on the main menu.
            active: root.appState.alphabetMode && root.inGameList
            // qmllint disable unqualified
            sourceComponent: AlphabetMenuView {
                objectName: "alphabetMenu"
                appState: root.appState
                system: root.appState.levelSystem
            }
            // qmllint enable unqualified
        }

        Loader {
            objectName: "attractOverlayLoader"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 54
            active: !root.inGameList && !root.appState.gameRunning && !input.showExitPrompt
            sourceComponent: AttractOverlay {}
        }
    }

    // Top bar, in window units: conversion badge and settings button at the right.
    Row {
        objectName: "topBar"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 20
        spacing: 12

        Rectangle {
            id: badge
            objectName: "conversionBadge"
            readonly property bool running: root.videoConv !== null && root.videoConv.isRunning === true
            readonly property string status: root.videoConv !== null && root.videoConv.status !== undefined
                                             ? String(root.videoConv.status) : ""
            visible: running || status.startsWith("ffmpeg")
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 20
            height: badgeText.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(0.2, 0.2, 0.2, 0.55)
            border.color: Qt.rgba(1, 1, 1, 0.12)
            Text {
                id: badgeText
                objectName: "conversionBadgeText"
                anchors.centerIn: parent
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 11
                font.weight: Font.Medium
                text: badge.running ? "Converting videos " + root.videoConv.done + "/" + root.videoConv.total
                                    : badge.status
            }
        }

        Rectangle {
            objectName: "settingsButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            radius: 18
            color: settingsArea.pressed ? Qt.rgba(0.35, 0.35, 0.35, 0.7) : Qt.rgba(0.2, 0.2, 0.2, 0.55)
            border.color: Qt.rgba(1, 1, 1, 0.12)
            Image {
                anchors.centerIn: parent
                source: "gear.svg"
                sourceSize: Qt.size(20, 20) // qmllint disable type
            }
            MouseArea {
                id: settingsArea
                anchors.fill: parent
                onClicked: root.openSettings()
            }
        }
    }

    // The exit prompt over everything, fading in and out; built anew at each opening so artwork
    // added meanwhile is picked up.
    Item {
        id: exitPromptLayer
        objectName: "exitPromptLayer"
        anchors.fill: parent
        opacity: input.showExitPrompt ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Loader {
            anchors.fill: parent
            active: exitPromptLayer.visible
            // qmllint disable unqualified
            sourceComponent: ExitPromptView {
                objectName: "exitPrompt"
                selection: input.exitSel
            }
            // qmllint enable unqualified
        }
    }
}
