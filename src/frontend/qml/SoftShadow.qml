import QtQuick

// A soft blurred shadow of another item (its texts and pictures), drawn beneath it: place it as a
// sibling before the item. `shadowRadius` is the blur radius in the item's own units. One pass of a
// shader compiled with the program over a picture of the source, so showing a shadow generates no
// shader and loads no shader compiler while the program runs.
Item {
    id: root

    property Item source: null
    property real shadowRadius: 4
    property real shadowOpacity: 0.8
    property real verticalOffset: 2
    // A halo instead of a soft shadow: the source's shape grown solid by `shadowRadius` on every
    // side and then let go at once, so light texts stand out right around their letters from any
    // picture, however light. Drawn beside a soft shadow, which fades it out.
    property bool halo: false

    // The blur's deviation, as a Gaussian blur of this radius has it; the kernel reaches two
    // deviations, and the picture of the source has that much transparent room on every side.
    readonly property real deviation: (shadowRadius + 1) / 3.3333
    readonly property int pad: halo ? Math.ceil(shadowRadius) + 1 : Math.ceil(2 * deviation) + 1

    x: source ? source.x : 0
    y: source ? source.y : 0
    width: source ? source.width : 0
    height: source ? source.height : 0
    visible: source !== null && source.visible && source.opacity > 0
    opacity: source ? source.opacity : 1

    ShaderEffectSource {
        id: capture
        visible: false
        // Nothing is drawn into a texture while the shadow is hidden.
        sourceItem: root.visible ? root.source : null
        sourceRect: Qt.rect(-root.pad, -root.pad, root.width + 2 * root.pad,
                            root.height + 2 * root.pad)
        smooth: true
    }

    ShaderEffect {
        x: -root.pad
        y: -root.pad + root.verticalOffset
        width: root.width + 2 * root.pad
        height: root.height + 2 * root.pad
        visible: root.width > 0 && root.height > 0
        property var source: capture
        // The blur's deviation, or a third of the halo's reach (its shader takes three steps).
        readonly property real step: root.halo ? root.shadowRadius / 3 : root.deviation
        property vector2d spread: Qt.vector2d(step / Math.max(1, width), step / Math.max(1, height))
        property real strength: root.shadowOpacity
        fragmentShader: root.halo ? "halo.frag.qsb" : "softshadow.frag.qsb"
    }
}
