import QtQuick
import Zephyrola.Themes

// Draws a loaded theme over the whole area: its 1024x768 stage stretched to the view (x and y
// scale separately), every layer in list order with its entry and rest animation, and the preview
// video in the theme's video window with its coloured bands.
Item {
    id: root

    // HSTheme to draw (null or a theme without layers draws nothing).
    property var theme: null
    // Preview video for the theme's video window; empty leaves the window out.
    property url videoURL
    // A change replays every layer's entry animation.
    property var trigger

    // The inner item of the shown theme's video window, where the preview plays; null when the
    // theme has no video window (or there is no preview).
    property Item previewSlot: null
    property real previewCornerRadius: 0

    readonly property real sx: width / 1024
    readonly property real sy: height / 768
    readonly property real unit: (sx + sy) / 2

    // The layers shown; replaced only when the theme brings other layers (other ids), so a theme
    // handed over again keeps its animations going.
    property var layers: []
    // Background pictures and artwork pictures still loading. A theme appears whole: its other
    // layers wait for its background, so artwork is never drawn over an empty stage.
    property int backgroundsLoading: 0
    property int artworkLoading: 0
    readonly property bool backgroundReady: backgroundsLoading === 0
    // Every picture of the theme is loaded (or could not be read).
    readonly property bool picturesReady: backgroundsLoading === 0 && artworkLoading === 0
    property string layerIds: ""

    function syncLayers() {
        const list = theme && theme.layers ? theme.layers : []
        let ids = ""
        for (let i = 0; i < list.length; ++i)
            ids += list[i].id + ";"
        if (ids === layerIds)
            return
        layerIds = ids
        layers = list
    }
    onThemeChanged: syncLayers()
    Component.onCompleted: syncLayers()

    Repeater {
        model: root.layers

        // Holds one layer at the stage's origin; the layer places itself in stage coordinates.
        Item {
            id: holder
            required property var modelData
            required property int index
            readonly property var themeLayer: modelData
            objectName: "layer" + index
            z: index
            visible: holder.themeLayer.kind === ThemeLayer.Background || root.backgroundReady

            Loader {
                objectName: "layerLoader"
                sourceComponent: {
                    switch (holder.themeLayer.kind) {
                    case ThemeLayer.Background: return backgroundLayer
                    case ThemeLayer.Artwork: return artworkLayer
                    case ThemeLayer.ArtworkVideo: return clipLayer
                    case ThemeLayer.Video: return root.videoURL.toString() !== "" ? videoLayer : null
                    }
                    return null
                }
            }

            // Loaded components use the ids around them: Qt 6.4's Loader cannot load components bound to
            // this file (pragma ComponentBehavior: Bound), and its qmllint reads such ids as unqualified.
            // qmllint disable unqualified
            Component {
                id: backgroundLayer
                CountedImage {
                    objectName: "background"
                    isBackground: true
                    width: root.width
                    height: root.height
                    fillMode: Image.Stretch
                    source: ImageSources.cached(holder.themeLayer.fileUrl)
                }
            }

            Component {
                id: artworkLayer
                Positioned {
                    objectName: "artwork"
                    layerData: holder.themeLayer
                    visible: picture.status === Image.Ready
                    bodyWidth: Math.max(picture.implicitWidth * root.sx, 1)
                    bodyHeight: Math.max(picture.implicitHeight * root.sy, 1)
                    CountedImage {
                        id: picture
                        objectName: "picture"
                        anchors.fill: parent
                        rotation: holder.themeLayer.rotation
                        smooth: true
                        fillMode: Image.Stretch
                        source: ImageSources.cached(holder.themeLayer.fileUrl)
                    }
                }
            }

            Component {
                id: clipLayer
                Positioned {
                    objectName: "artworkVideo"
                    layerData: holder.themeLayer
                    bodyWidth: Math.max(holder.themeLayer.w * root.sx, 1)
                    bodyHeight: Math.max(holder.themeLayer.h * root.sy, 1)
                    // The clip's view belongs to the theme view, not to this layer: when the layer
                    // goes (another theme), the clip is let go of first, paused and unloaded before
                    // it is destroyed. Destroyed while it played, it would stop its player at once,
                    // which makes the media backend wait on the GUI thread (a third of a second a
                    // clip, the screen frozen).
                    Item {
                        id: clipSlot
                        anchors.fill: parent
                        property LoopingVideoView clip: null
                        Component.onCompleted: clip = clipView.createObject(root, {
                            parent: clipSlot,
                            rotation: holder.themeLayer.rotation,
                            url: holder.themeLayer.fileUrl
                        })
                        // Kept in the window meanwhile (hidden): a video view out of the window
                        // takes no pictures, and its player waits for it to take one when stopped.
                        Component.onDestruction: {
                            if (!clip)
                                return
                            clip.parent = root
                            clip.unloadAndDestroy(clip)
                        }
                    }
                }
            }

            Component {
                id: videoLayer
                Positioned {
                    id: videoWindow
                    objectName: "videoWindow"
                    layerData: holder.themeLayer
                    bodyWidth: Math.max(holder.themeLayer.w * root.sx, 1)
                    bodyHeight: Math.max(holder.themeLayer.h * root.sy, 1)
                    readonly property real cornerRadius: holder.themeLayer.borderRound
                                                         ? 0.08 * Math.min(bodyWidth, bodyHeight) : 0

                    Item {
                        id: slot
                        anchors.fill: parent
                        rotation: holder.themeLayer.rotation

                        // Outermost band first, so inner bands are drawn over outer ones.
                        Repeater {
                            model: {
                                const borders = holder.themeLayer.borders
                                let total = 0
                                for (let i = 0; i < borders.length; ++i)
                                    total += borders[i].size
                                const bands = []
                                for (let i = borders.length - 1; i >= 0; --i) {
                                    bands.push({ pad: total, color: borders[i].color })
                                    total -= borders[i].size
                                }
                                return bands
                            }
                            Rectangle {
                                required property var modelData
                                required property int index
                                objectName: "band" + index
                                readonly property real pad: modelData.pad
                                antialiasing: true
                                color: modelData.color
                                width: videoWindow.bodyWidth + 2 * pad * root.sx
                                height: videoWindow.bodyHeight + 2 * pad * root.sy
                                x: (videoWindow.bodyWidth - width) / 2
                                y: (videoWindow.bodyHeight - height) / 2
                                radius: videoWindow.cornerRadius + root.sx * pad
                            }
                        }

                        // The shared preview player moves in here while this window is the
                        // theme's; it is drawn over the bands.
                        readonly property real cornerRadius: videoWindow.cornerRadius
                        Component.onCompleted: {
                            root.previewCornerRadius = slot.cornerRadius
                            root.previewSlot = slot
                        }
                        onCornerRadiusChanged: {
                            if (root.previewSlot === slot)
                                root.previewCornerRadius = slot.cornerRadius
                        }
                        Component.onDestruction: {
                            if (root.previewSlot === slot)
                                root.previewSlot = null
                        }
                    }
                }
            }
        }
    }

    // An artwork clip, in its layer's slot while the layer stands.
    Component {
        id: clipView
        LoopingVideoView {
            objectName: "clip"
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            transparent: true
        }
    }

    // One preview player for every theme this view shows: a new theme moves it into its own video
    // window, so browsing from game to game loads each preview into the same player and media
    // pipeline instead of building and tearing down one per game.
    LoopingVideoView {
        objectName: "previewVideo"
        parent: root.previewSlot ? root.previewSlot : root
        anchors.fill: parent
        visible: root.previewSlot !== null
        transparent: false
        url: root.previewSlot ? root.videoURL : ""
        layer.enabled: root.previewSlot !== null && root.previewCornerRadius > 0
        layer.smooth: true
        layer.effect: ShaderEffect {
            property real radius: root.previewCornerRadius
            property size size: Qt.size(width, height)
            fragmentShader: "roundedclip.frag.qsb"
        }
    }

    // A layer's picture, loaded in the background, counted while it loads.
    component CountedImage: Image {
        id: counted
        property bool isBackground: false
        property bool loading: false
        function track() {
            const now = counted.status === Image.Loading
            if (now === counted.loading)
                return
            counted.loading = now
            if (counted.isBackground)
                root.backgroundsLoading += now ? 1 : -1
            else
                root.artworkLoading += now ? 1 : -1
        }
        asynchronous: true
        onStatusChanged: track()
        Component.onCompleted: track()
        Component.onDestruction: {
            if (counted.loading && counted.isBackground)
                root.backgroundsLoading -= 1
            else if (counted.loading)
                root.artworkLoading -= 1
        }
    }

    // Animation and placement shared by the positioned kinds: drawn at `bodyWidth` x `bodyHeight`
    // centred on the layer's stage position. Its child turns by the layer's rotation.
    component Positioned: ThemeAnimated {
        id: placed
        property var layerData
        property real bodyWidth: 1
        property real bodyHeight: 1
        width: bodyWidth
        height: bodyHeight
        x: (layerData ? layerData.x : 0) * root.sx - width / 2
        y: (layerData ? layerData.y : 0) * root.sy - height / 2
        spec: layerData ? layerData.anim : null
        canvas: Qt.size(root.width, root.height)
        unit: root.unit
        trigger: root.trigger
        play: true
    }
    // qmllint enable unqualified
}
