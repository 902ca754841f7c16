pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Zephyrola.Themes

// The front end's background when the selection has no theme: a dark gradient, the selection's
// background image, its preview video and a vignette. A new image or video fades in over the old one.
Item {
    id: root

    property url videoURL
    property url imageURL
    // Length of the cross-fade when the video or the image changes, in ms.
    property int fadeDuration: 350
    // How the image fills the view (a picture loaded beforehand for it must be loaded so too).
    readonly property int imageFillMode: Image.PreserveAspectCrop

    readonly property alias imageLayer: imageLayer
    readonly property alias videoLayer: videoLayer

    // The gradient and the vignette are dithered (noise below one colour step), so their slow
    // ramps show no bands; the software renderer, which has no shaders, draws them plain.
    readonly property bool dithered: GraphicsInfo.api !== GraphicsInfo.Software

    component DitheredRamp: ShaderEffect {
        property size size: Qt.size(width, height)
        property real kind: 0
        fragmentShader: "dithered.frag.qsb"
    }

    DitheredRamp {
        objectName: "gradient"
        anchors.fill: parent
        visible: root.dithered
        kind: 0
    }
    Rectangle {
        anchors.fill: parent
        visible: !root.dithered
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0.06, 0.06, 0.06, 1) }
            GradientStop { position: 1; color: "black" }
        }
    }

    // Each url gets its own item; the newest fades in on top of the previous, which goes once it
    // is covered (or fades out when nothing replaces it).
    component FadeStack: Item {
        id: stack
        property url source
        property Component delegate
        property int fadeDuration: 0
        // The layer (made from `fader`) showing `source`, or null when it is empty.
        property var current: null

        property bool ready: false

        function swap() {
            const previous = stack.current
            stack.current = null
            // What stays drawn, whole, under the new layer until it has faded in: the previous
            // layer when it was fully shown, else what was still under it. So a change never
            // shows the gradient through two half-faded pictures.
            let base = null
            if (previous) {
                if (previous.opacity >= 1) {
                    base = previous
                    previous.hold()
                } else {
                    base = previous.below
                    previous.below = null
                    previous.leave()
                }
            }
            if (String(source) === "" || !delegate) {
                if (base)
                    base.leave()
                return
            }
            // What is there when the view first shows appears at once; later changes fade.
            const layer = fader.createObject(stack, { sourceUrl: source, animate: stack.ready,
                                              fadeDuration: stack.fadeDuration, below: base })
            layer.content = delegate.createObject(layer, { file: source })
            stack.current = layer
        }
        onSourceChanged: swap()
        Component.onCompleted: {
            swap()
            ready = true
        }

        Component {
            id: fader
            Item {
                id: layer
                property url sourceUrl
                property Item content
                property bool leaving: false
                property bool animate: true
                property int fadeDuration: 0
                // The layer kept whole under this one until it has faded in.
                property var below: null
                anchors.fill: parent
                opacity: 0
                Component.onCompleted: {
                    if (layer.animate && layer.fadeDuration > 0) {
                        fadeIn.start()
                    } else {
                        layer.opacity = 1
                        layer.covered()
                    }
                }
                NumberAnimation {
                    id: fadeIn
                    target: layer
                    property: "opacity"
                    to: 1
                    duration: layer.fadeDuration
                    easing.type: Easing.InOutQuad
                    onFinished: layer.covered()
                }
                // Fully shown: what it replaced goes.
                function covered() {
                    if (layer.below)
                        layer.below.release()
                    layer.below = null
                }
                // Goes now. A video lets go of its file first and destroys its layer when it has.
                function release() {
                    const video = layer.content as LoopingVideoView
                    if (video)
                        video.unloadAndDestroy(layer)
                    else
                        layer.destroy()
                }
                // Replaced by a layer fading in over it: stays as it is, under it, until then.
                function hold() {
                    layer.leaving = true
                    layer.z = -1
                    fadeIn.stop()
                }
                // A layer that goes is destroyed when its fade ends, or at once when there is
                // nothing to fade (it had not begun to show): a layer left behind would keep its
                // player, still playing, and its media pipeline.
                NumberAnimation {
                    id: fadeOut
                    target: layer
                    property: "opacity"
                    to: 0
                    duration: layer.fadeDuration
                    easing.type: Easing.InOutQuad
                    onFinished: layer.release()
                }
                function leave() {
                    if (layer.below)
                        layer.below.leave()
                    layer.below = null
                    if (layer.leaving && !fadeOut.running && layer.opacity >= 1) {
                        // Held under a newer layer that went before covering it: fades now.
                        fadeOut.start()
                        return
                    }
                    if (layer.leaving)
                        return
                    layer.leaving = true
                    layer.z = -1
                    fadeIn.stop()
                    if (layer.fadeDuration <= 0 || layer.opacity <= 0)
                        layer.release()
                    else
                        fadeOut.start()
                }
                onContentChanged: if (content) content.anchors.fill = layer
            }
        }
    }

    FadeStack {
        id: imageLayer
        anchors.fill: parent
        source: root.imageURL
        fadeDuration: root.fadeDuration
        delegate: Component {
            Image {
                property url file
                source: ImageSources.cached(file)
                asynchronous: true
                fillMode: root.imageFillMode
                clip: true
            }
        }
    }

    FadeStack {
        id: videoLayer
        anchors.fill: parent
        source: root.videoURL
        fadeDuration: root.fadeDuration
        delegate: Component {
            LoopingVideoView {
                property url file
                url: file
                transparent: false
            }
        }
    }

    DitheredRamp {
        objectName: "vignette"
        anchors.fill: parent
        visible: root.dithered
        kind: 1
    }
    Shape {
        id: vignette
        anchors.fill: parent
        visible: !root.dithered
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: vignette.width / 2
                centerY: vignette.height / 2
                centerRadius: 900
                focalX: centerX
                focalY: centerY
                focalRadius: 0
                GradientStop { position: 200 / 900; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
            }
            startX: 0; startY: 0
            PathLine { x: vignette.width; y: 0 }
            PathLine { x: vignette.width; y: vignette.height }
            PathLine { x: 0; y: vignette.height }
            PathLine { x: 0; y: 0 }
        }
    }
}
