import QtQuick

// Plays a layer's entry and rest animation (an AnimSpec) on its children: the layer jumps to its
// entry pose, moves into place with the entry curve after the delay, and then keeps its rest motion
// going. Children are scaled and rotated about the centre, then shifted, then faded.
Item {
    id: root

    // The AnimSpec to play (null plays nothing).
    property var spec: null
    // Drawing area in points; the entry offsets are measured in it.
    property size canvas: Qt.size(width, height)
    // Points per theme unit; the hover amplitude is measured in it.
    property real unit: 1
    // Any change replays the entry.
    property var trigger
    // False shows the layer in place without motion.
    property bool play: true

    default property alias content: body.data

    readonly property bool isStatic: !spec || spec.isStatic
    // In place (true) or in the entry pose (false); the rest motion runs while resting.
    property bool entered: !play || isStatic
    property bool resting: false
    // The entry waits for its delay: the layer is not drawn until its entry begins, so it is never
    // seen standing in its entry pose (a line for a growing layer, a far corner for a zoom).
    property bool waiting: false

    // 0 in the entry pose, 1 in place (a spring swings past 1 before it settles).
    property real entryProgress: entered ? 1 : 0
    // 0 settled, 1 at the rest pose.
    property real restPhase: 0
    // Seconds since the entry move began (drives the curve).
    property real entryClock: 0

    readonly property var pose: spec ? spec.entryTransform(canvas.width, canvas.height) : null
    readonly property var curve: spec ? spec.entryCurve : null
    readonly property var motion: spec ? spec.restMotion(unit) : null

    readonly property real restScaleX: motion && resting ? 1 + (motion.scaleX - 1) * restPhase : 1
    readonly property real restScaleY: motion && resting ? 1 + (motion.scaleY - 1) * restPhase : 1
    readonly property real restRotation: motion && resting ? motion.rotation * restPhase : 0
    readonly property real restOffsetX: motion && resting ? motion.offsetX * restPhase : 0
    readonly property real restOffsetY: motion && resting ? motion.offsetY * restPhase : 0

    readonly property real away: pose ? 1 - entryProgress : 0
    readonly property real shownScaleX: restScaleX * (pose ? pose.scaleX + (1 - pose.scaleX) * entryProgress : 1)
    readonly property real shownScaleY: restScaleY * (pose ? pose.scaleY + (1 - pose.scaleY) * entryProgress : 1)
    readonly property real shownRotation: restRotation + (pose ? pose.rotation * away : 0)
    readonly property real shownOffsetX: restOffsetX + (pose ? pose.offsetX * away : 0)
    readonly property real shownOffsetY: restOffsetY + (pose ? pose.offsetY * away : 0)
    readonly property real shownOpacity: waiting ? 0
        : pose ? Math.max(0, Math.min(1, pose.opacity + (1 - pose.opacity) * entryProgress)) : 1

    function start() {
        if (!play || isStatic) {
            settle()
            return
        }
        stopAll()
        entered = false
        resting = false
        waiting = spec.entryDelayMs > 0
        entryClock = 0
        entryProgress = 0
        restPhase = 0
        Qt.callLater(animateIn) // qmllint disable type
    }

    function settle() {
        stopAll()
        entered = true
        resting = false
        waiting = false
        entryProgress = 1
        restPhase = 0
    }

    function stopAll() {
        entryAnimation.stop()
        restTimer.stop()
        restSwing.stop()
        restSpin.stop()
    }

    function animateIn() {
        if (entered || !play || isStatic)
            return
        entered = true
        entryProgress = 0
        entryAnimation.restart()
        const wait = spec.restWaitMs
        if (spec.restKind !== 0 && wait >= 0) {
            restTimer.interval = wait
            restTimer.restart()
        }
    }

    function beginRest() {
        resting = true
        restPhase = 0
        if (motion.reverses)
            restSwing.restart()
        else
            restSpin.restart()
    }

    onEntryClockChanged: {
        if (entered && curve)
            entryProgress = curve.progress(entryClock)
    }
    onTriggerChanged: start()
    onPlayChanged: play ? start() : settle()
    Component.onCompleted: start()

    SequentialAnimation {
        id: entryAnimation
        PauseAnimation { duration: root.spec ? root.spec.entryDelayMs : 0 }
        PropertyAction { target: root; property: "waiting"; value: false }
        NumberAnimation {
            target: root
            property: "entryClock"
            from: 0
            to: root.curve ? root.curve.settleMs / 1000 : 0
            duration: root.curve ? root.curve.settleMs : 0
        }
        PropertyAction { target: root; property: "entryProgress"; value: 1 }
    }

    Timer {
        id: restTimer
        repeat: false
        onTriggered: root.beginRest()
    }

    // The swinging kinds go from the settled pose to the rest pose and back, ease-in-out each way.
    SequentialAnimation {
        id: restSwing
        loops: Animation.Infinite
        NumberAnimation {
            target: root; property: "restPhase"; from: 0; to: 1
            duration: root.motion ? root.motion.periodMs : 1600
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            target: root; property: "restPhase"; from: 1; to: 0
            duration: root.motion ? root.motion.periodMs : 1600
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
    }

    // A spin turns a full circle every period at an even pace.
    NumberAnimation {
        id: restSpin
        target: root; property: "restPhase"; from: 0; to: 1
        loops: Animation.Infinite
        duration: root.motion ? root.motion.periodMs : 6000
    }

    Item {
        id: body
        objectName: "animatedBody"
        width: root.width
        height: root.height
        opacity: root.shownOpacity
        transform: [
            Scale {
                origin.x: root.width / 2; origin.y: root.height / 2
                xScale: root.shownScaleX; yScale: root.shownScaleY
            },
            Rotation {
                origin.x: root.width / 2; origin.y: root.height / 2
                angle: root.shownRotation
            },
            Translate { x: root.shownOffsetX; y: root.shownOffsetY }
        ]
    }
}
