import QtQuick

// Lays its children out on a fixed reference canvas and scales the result uniformly to fit the space
// it is given, centred. Nothing is clipped: content placed outside the canvas shows in the margins.
Item {
    id: root

    property size reference: Qt.size(1920, 1080)
    default property alias content: canvas.data
    readonly property alias canvas: canvas
    readonly property real scaleFactor: (reference.width > 0 && reference.height > 0)
                                        ? Math.min(width / reference.width, height / reference.height) : 0

    Item {
        id: canvas
        width: root.reference.width
        height: root.reference.height
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        transformOrigin: Item.Center
        scale: root.scaleFactor
    }
}
