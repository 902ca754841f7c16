import QtQuick
import Qt5Compat.GraphicalEffects

// A soft blurred shadow of another item (its texts and pictures), drawn beneath it: place it as a
// sibling before the item. `shadowRadius` is the blur radius in the item's own units.
DropShadow {
    property real shadowRadius: 4
    property real shadowOpacity: 0.8

    x: source ? source.x : 0
    y: source ? source.y : 0
    width: source ? source.width : 0
    height: source ? source.height : 0
    visible: source !== null && source.visible && source.opacity > 0
    opacity: source ? source.opacity : 1
    horizontalOffset: 0
    verticalOffset: 2
    radius: shadowRadius
    samples: 2 * Math.ceil(shadowRadius) + 1
    color: Qt.rgba(0, 0, 0, shadowOpacity)
    transparentBorder: true
    cached: false
}
