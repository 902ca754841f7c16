pragma ComponentBehavior: Bound
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.State
import Zephyrola.Themes

// The vertical wheel: the selected entry in the middle at full size, its neighbours smaller and
// dimmer on an arc bowing to the right, and the pointer at the right edge. Slots are identified by
// their offset from the selection; a change of selection slides the slots back into place with a
// spring (mass 1, stiffness 120, damping 20). Only draws: reads no input and changes no state.
Item {
    id: root

    // The entries (each with `id`, `imageURL`, empty when there is no art, and `title`); only the
    // slots' entries are read from it, one at a time.
    property WheelItemListModel model: null
    property int selectedIndex: 0
    property url pointerURL
    // Slots drawn on each side of the selected one.
    property int radius: 7

    readonly property int count: model ? model.count : 0
    // Counts the model's resets, so the slots read their entries again after each one.
    property int generation: 0
    readonly property real slot: height / 10.5
    readonly property real itemH: 0.95 * slot
    readonly property real x0: 0.46 * width
    readonly property real k: 0.0102 * width
    readonly property real y0: height / 2
    readonly property real maxItemWidth: width / 2

    // Slide of the slots in slot units: set by a one-step move, brought back to 0 by the spring.
    // Never more than maxLag, so the entry drawn nearest the pointer is always the selected one,
    // however fast the steps come: a step that would leave the slide further out jumps ahead.
    readonly property real maxLag: 0.45
    property real shift: 0
    property real shiftVelocity: 0
    readonly property alias pointer: pointer

    // The wheel's first entries are drawn once the art of every slot is there (or could not be
    // read), or artWaitMs after they came: its first frame never shows blank slots where art is
    // still loading.
    property int artWaitMs: 300
    property bool artShown: false
    function showWhenArtSettled() {
        if (artShown || count === 0)
            return
        for (let i = 0; i < slots.count; ++i) {
            const slotItem = slots.itemAt(i)
            if (slotItem !== null && !slotItem.artSettled)
                return
        }
        artShown = true
    }
    Timer {
        interval: root.artWaitMs
        running: !root.artShown && root.count > 0
        onTriggered: root.artShown = true
    }
    onCountChanged: Qt.callLater(root.showWhenArtSettled) // qmllint disable type

    function entry(i) {
        return generation >= 0 && i >= 0 && i < count ? model.get(i) : null
    }

    // The selection the slots were last drawn for (set once at creation, then by each change).
    property int previousIndex: 0
    Component.onCompleted: {
        previousIndex = selectedIndex
        showWhenArtSettled()
    }
    onSelectedIndexChanged: {
        const step = selectedIndex - previousIndex
        previousIndex = selectedIndex
        // One step slides; jumps and wrap-arounds show the new entries in place.
        if (Math.abs(step) === 1)
            shift = Math.max(-maxLag, Math.min(maxLag, shift + step))
        else
            settle()
    }
    onModelChanged: entriesReplaced()
    Connections {
        target: root.model
        function onModelReset() {
            root.entriesReplaced()
        }
    }

    function entriesReplaced() {
        settle()
        ++generation
    }

    function settle() {
        shift = 0
        shiftVelocity = 0
    }

    // Advances the spring by dt seconds with the exact solution of
    // x'' = -120 x - 20 x' (under-damped: decay 10/s, angular frequency sqrt(20) rad/s).
    function advance(dt) {
        const a = 10, wd = Math.sqrt(20)
        const x0 = shift, v0 = shiftVelocity
        const b = (v0 + a * x0) / wd
        const e = Math.exp(-a * dt), c = Math.cos(wd * dt), s = Math.sin(wd * dt)
        const x = e * (x0 * c + b * s)
        const v = -a * x + e * (-x0 * wd * s + b * wd * c)
        if (Math.abs(x) < 0.0005 && Math.abs(v) < 0.005)
            settle()
        else {
            shift = x
            shiftVelocity = v
        }
    }

    FrameAnimation {
        running: root.shift !== 0 || root.shiftVelocity !== 0
        onTriggered: root.advance(Math.min(frameTime, 1 / 30))
    }

    Repeater {
        id: slots
        model: Math.max(0, 2 * root.radius + 1)

        Item {
            id: slotItem
            required property int index
            readonly property int offset: index - root.radius
            readonly property var entry: root.entry(root.selectedIndex + offset)
            readonly property bool selected: offset === 0
            readonly property bool artSettled: wheelItem.artSettled
            onArtSettledChanged: Qt.callLater(root.showWhenArtSettled) // qmllint disable type
            // Where the slot is drawn, in slot units from the middle (its offset once settled).
            readonly property real position: offset + root.shift
            readonly property real nearness: Math.max(0, 1 - Math.abs(position))

            objectName: "slot" + offset
            visible: entry !== null && root.artShown
            width: root.maxItemWidth
            height: root.itemH
            x: root.x0 + root.k * position * position - width / 2
            y: root.y0 + position * root.slot - height / 2
            z: selected ? 100 : root.radius - Math.abs(offset)
            scale: 0.77 + (1.2 - 0.77) * nearness
            opacity: 0.4 + 0.6 * nearness

            WheelItem {
                id: wheelItem
                anchors.fill: parent
                entry: slotItem.entry
                selected: slotItem.selected
            }
        }
    }

    Item {
        id: pointer
        objectName: "pointer"
        readonly property real aspect: pointerImage.implicitHeight > 0
                                       ? pointerImage.implicitWidth / pointerImage.implicitHeight : 0
        visible: pointerImage.status === Image.Ready
        height: 1.5 * root.itemH
        width: height * aspect
        x: root.width - root.itemH / 2 - width / 2
        y: root.y0 - height / 2
        z: 200

        Image {
            id: pointerShadow
            readonly property int pad: ImageSources.margin(4)
            x: -pad
            y: -pad + 2
            width: parent.width + 2 * pad
            height: parent.height + 2 * pad
            opacity: 0.6
            asynchronous: true
            source: pointerImage.status === Image.Ready && parent.width >= 1
                    ? ImageSources.shadow(root.pointerURL, 4) : ""
            sourceSize: Qt.size(Math.ceil(parent.width), Math.ceil(parent.height)) // qmllint disable type
        }
        Image {
            id: pointerImage
            objectName: "pointerImage"
            anchors.fill: parent
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            source: ImageSources.cached(root.pointerURL)
        }
    }
}
