pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Zephyrola.Editor
import Zephyrola.Themes

// The theme stage: a 1024x768 stage fitted to the view, the layers in drawing order at their
// places, sizes and rotations, and the selection outline with its resize handle. Pointer presses,
// moves and releases go to the controller, which selects, moves and resizes through the document.
// Each version of a layer's picture is decoded once, off the GUI thread, from the shared cache.
Item {
    id: view

    required property ThemeEditorModel model
    property bool play: false
    property int playTrigger: 0
    readonly property alias controller: controller

    signal importRequested(string key)

    function selectionOutlineWidth() {
        return controller.selection.width || 0 // qmllint disable type
    }
    function selectionOutlineHeight() {
        return controller.selection.height || 0 // qmllint disable type
    }

    clip: true

    ThemeCanvasController {
        id: controller
        model: view.model
        areaWidth: view.width
        areaHeight: view.height
        onImportRequested: key => view.importRequested(key)
    }

    Rectangle {
        objectName: "stage"
        x: controller.origin.x
        y: controller.origin.y
        width: controller.stageSize.width
        height: controller.stageSize.height
        color: "black"
        border.color: Qt.rgba(1, 1, 1, 0.15)
        border.width: 1
    }

    Repeater {
        model: controller.layers
        // Each layer plays its entry and rest animation while the preview is on; otherwise it
        // stands in its settled place. Its values come from its own row, so a change of one
        // layer (a drag) re-evaluates that layer's bindings only.
        delegate: ThemeAnimated {
            id: layer
            required property string layerKey
            required property real centerX
            required property real centerY
            required property real layerWidth
            required property real layerHeight
            required property real layerRotation
            required property bool video
            required property url pictureSource
            required property int pixelWidth
            required property int pixelHeight
            required property real borderWidth
            required property color borderColor
            required property real borderRadius
            required property var animation
            objectName: "layer_" + layerKey
            x: centerX - layerWidth / 2
            y: centerY - layerHeight / 2
            width: layerWidth
            height: layerHeight
            spec: animation
            canvas: controller.stageSize
            unit: controller.unit
            trigger: view.playTrigger
            play: view.play

            Item {
                width: layer.width
                height: layer.height
                rotation: layer.layerRotation

                Rectangle {
                    anchors.fill: parent
                    visible: layer.video
                    color: Qt.rgba(0.12, 0.12, 0.12, 1)
                    Image {
                        anchors.fill: parent
                        anchors.margins: 24
                        source: "editor-play-rectangle-fill.svg"
                        sourceSize: Qt.size(256, 256) // qmllint disable type
                        fillMode: Image.PreserveAspectFit
                        opacity: 0.25
                    }
                    Rectangle {
                        anchors.fill: parent
                        visible: layer.borderWidth > 0
                        color: "transparent"
                        border.width: Math.max(layer.borderWidth, 1)
                        border.color: layer.borderColor
                        radius: layer.borderRadius
                    }
                }
                Image {
                    id: picture
                    objectName: "layerPicture"
                    anchors.centerIn: parent
                    width: parent.width
                    height: parent.height
                    visible: !layer.video && status === Image.Ready
                    // From the shared image cache through the editor's provider: the URL names the
                    // file's version, so a moved layer keeps its picture and a replaced file is
                    // decoded once, on Qt's loading thread.
                    source: layer.video ? "" : layer.pictureSource
                    asynchronous: true
                    cache: false
                    smooth: true
                    fillMode: Image.PreserveAspectCrop
                    // Scaled once per file version to about the size it is shown at: the size does
                    // not follow a resize drag, so dragging never asks for the picture again. No
                    // mipmaps: at about its drawn size they add nothing to see, and without a GPU
                    // their filtering costs every drawn pixel of every frame.
                    sourceSize: Qt.size(Math.max(1, Math.min(layer.pixelWidth, Math.ceil(layer.pixelWidth * controller.unit))), // qmllint disable type
                                        Math.max(1, Math.min(layer.pixelHeight, Math.ceil(layer.pixelHeight * controller.unit))))
                }
                Rectangle {
                    anchors.fill: parent
                    visible: !layer.video && picture.status !== Image.Ready
                    color: Qt.rgba(0.5, 0.5, 0.5, 0.15)
                }
            }
        }
    }

    // The selected layer's unrotated frame, dashed, stroked inside the box; clicks pass through.
    Shape {
        objectName: "selectionOutline"
        readonly property var box: controller.selection
        visible: box.width !== undefined
        x: box.x || 0
        y: box.y || 0
        width: box.width || 0
        height: box.height || 0
        ShapePath {
            strokeColor: "#3d8bff"
            strokeWidth: 1.5
            strokeStyle: ShapePath.DashLine
            dashPattern: [5 / 1.5, 3 / 1.5]
            fillColor: "transparent"
            startX: 0.75
            startY: 0.75
            PathLine { x: view.selectionOutlineWidth() - 0.75; y: 0.75 }
            PathLine { x: view.selectionOutlineWidth() - 0.75; y: view.selectionOutlineHeight() - 0.75 }
            PathLine { x: 0.75; y: view.selectionOutlineHeight() - 0.75 }
            PathLine { x: 0.75; y: 0.75 }
        }
    }
    Rectangle {
        objectName: "resizeHandle"
        readonly property var box: controller.selection
        visible: box.width !== undefined
        width: 14
        height: 14
        radius: 7
        x: (box.handleX || 0) - 7
        y: (box.handleY || 0) - 7
        color: "#3d8bff"
    }

    MouseArea {
        objectName: "pointerArea"
        anchors.fill: parent
        preventStealing: true
        onPressed: mouse => controller.press(mouse.x, mouse.y)
        onPositionChanged: mouse => controller.move(mouse.x, mouse.y)
        onReleased: mouse => controller.release(mouse.x, mouse.y)
    }
}
