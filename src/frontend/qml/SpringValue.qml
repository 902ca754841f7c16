import QtQuick

// A number that follows `target` like a damped spring (response in seconds, damping fraction as
// the toolkit's spring animations define them). Runs only while it is moving.
Item {
    id: root

    property real target: 0
    // Starts at the target; afterwards only the spring moves it.
    property real value: 0
    property real velocity: 0
    property real response: 0.2
    property real dampingFraction: 0.8

    visible: false

    function advance(dt) {
        const omega = 2 * Math.PI / Math.max(response, 0.001)
        const stiffness = omega * omega
        const damping = 2 * dampingFraction * omega
        let x = value - target, v = velocity
        const steps = Math.max(1, Math.ceil(dt / 0.002))
        const h = dt / steps
        for (let i = 0; i < steps; ++i) {
            v += (-stiffness * x - damping * v) * h
            x += v * h
        }
        if (Math.abs(x) < 0.0005 && Math.abs(v) < 0.005) {
            velocity = 0
            value = target
            motion.running = false
        } else {
            velocity = v
            value = target + x
        }
    }

    onTargetChanged: motion.running = true
    Component.onCompleted: value = target

    FrameAnimation {
        id: motion
        running: false
        onTriggered: root.advance(Math.min(frameTime, 1 / 30))
    }
}
