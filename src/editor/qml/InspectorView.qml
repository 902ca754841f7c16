pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephyrola.Editor

// The editor's right column for one selected layer: replace, import or delete its image, and its
// attributes as text (position, rotation, size or scale, animation). Every edit writes the text
// straight to the document; fields are not rebound while the user types in them.
ScrollView {
    id: inspector

    required property ThemeDocument doc
    required property string layerKey
    // The document's file and element changes, as values a binding can depend on (a bare read
    // of a property in a binding is not kept as a dependency once the binding is compiled).
    property int elementsVersion: 0
    Connections {
        target: inspector.doc
        function onElementsChanged() {
            ++inspector.elementsVersion
        }
    }
    readonly property bool exists: layerPresent(doc.revision, elementsVersion)
    function layerPresent(revision: int, elements: int): bool {
        return doc.hasLayerKey(layerKey)
    }
    readonly property bool hasAttributes: layerKey !== "background" && layerKey !== "particle"

    // The layer's title ("Artwork 2", "Video Bezel (Video.png)", ...), handed in by the screen.
    property string title: layerKey

    signal importRequested

    readonly property var animTypes: ["none", "fade", "grow", "grow x", "grow y", "zoom out", "ease",
        "elastic", "elastic bounce", "bounce", "chase", "spin"]
    readonly property var starts: ["none", "top", "bottom", "left", "right", "center"]
    readonly property var rests: ["none", "hover", "hover vertical", "hover horizontal", "sway",
        "squeeze", "wave", "spin", "heartbeat"]

    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    contentWidth: availableWidth

    component Heading: Label {
        font.bold: true
        color: "white"
    }
    component AttributeRow: RowLayout {
        id: row
        required property string label
        required property string attribute
        Layout.fillWidth: true
        Label {
            text: row.label
            Layout.preferredWidth: 70
            color: "white"
        }
        TextField {
            id: field
            objectName: "field_" + row.attribute
            Layout.fillWidth: true
            onTextEdited: inspector.doc.setAttributeOf(row.attribute, text, inspector.layerKey)
            Binding on text {
                when: !field.activeFocus
                value: {
                    inspector.doc.revision
                    return inspector.doc.attributeOf(row.attribute, inspector.layerKey)
                }
                restoreMode: Binding.RestoreNone
            }
            Connections {
                target: inspector.doc
                function onElementsChanged() {
                    if (!field.activeFocus)
                        field.text = inspector.doc.attributeOf(row.attribute, inspector.layerKey)
                }
            }
        }
    }
    component PickerRow: RowLayout {
        id: picker
        required property string label
        required property string attribute
        required property var options
        property string current: inspector.doc.attributeOf(attribute, inspector.layerKey)
        readonly property var choices: current !== "" && options.indexOf(current) < 0
                                       ? options.concat([current]) : options
        Layout.fillWidth: true
        Connections {
            target: inspector.doc
            function onElementsChanged() {
                picker.current = inspector.doc.attributeOf(picker.attribute, inspector.layerKey)
            }
        }
        Label {
            text: picker.label
            Layout.preferredWidth: 70
            color: "white"
        }
        ComboBox {
            objectName: "picker_" + picker.attribute
            Layout.fillWidth: true
            model: picker.choices
            currentIndex: picker.choices.indexOf(picker.current !== "" ? picker.current : "none")
            onActivated: index => inspector.doc.setAttributeOf(picker.attribute,
                                                                picker.choices[index],
                                                                inspector.layerKey)
        }
    }

    ColumnLayout {
        width: inspector.availableWidth
        spacing: 14

        Item {
            Layout.preferredHeight: 0
        }
        Label {
            objectName: "inspectorTitle"
            Layout.leftMargin: 14
            text: inspector.title
            font.bold: true
            font.pixelSize: 16
            color: "white"
        }
        RowLayout {
            Layout.leftMargin: 14
            Button {
                objectName: "importButton"
                text: inspector.exists ? "Replace\u2026" : "Import\u2026"
                onClicked: inspector.importRequested()
            }
            Button {
                objectName: "deleteButton"
                visible: inspector.exists
                text: "Delete"
                palette.buttonText: "#ff6b60"
                onClicked: inspector.doc.deleteLayerKey(inspector.layerKey)
            }
        }
        Label {
            objectName: "note"
            Layout.leftMargin: 14
            visible: !inspector.hasAttributes
            text: inspector.layerKey === "background"
                  ? "Fills the whole screen. Replace or delete only."
                  : "Full-canvas overlay. Replace or delete only."
            font.pixelSize: 11
            color: "#a0a0a0"
        }
        ColumnLayout {
            visible: inspector.hasAttributes
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.fillWidth: true
            spacing: 14

            MenuSeparator {
                Layout.fillWidth: true
            }
            Heading {
                text: "Position"
            }
            AttributeRow {
                label: inspector.layerKey === "overlay" ? "Offset X" : "Center X"
                attribute: inspector.layerKey === "overlay" ? "overlayoffsetx" : "x"
            }
            AttributeRow {
                label: inspector.layerKey === "overlay" ? "Offset Y" : "Center Y"
                attribute: inspector.layerKey === "overlay" ? "overlayoffsety" : "y"
            }
            AttributeRow {
                label: "Rotation"
                attribute: "r"
            }
            MenuSeparator {
                Layout.fillWidth: true
            }
            Heading {
                text: "Size"
            }
            AttributeRow {
                visible: inspector.layerKey === "video"
                label: "Width"
                attribute: "w"
            }
            AttributeRow {
                visible: inspector.layerKey === "video"
                label: "Height"
                attribute: "h"
            }
            RowLayout {
                visible: inspector.layerKey !== "video"
                Layout.fillWidth: true
                Label {
                    text: "Scale"
                    Layout.preferredWidth: 70
                    color: "white"
                }
                Slider {
                    id: scaleSlider
                    objectName: "scaleSlider"
                    Layout.fillWidth: true
                    from: 0.1
                    to: 3.0
                    value: inspector.doc.pendingScaleOf(inspector.layerKey)
                    onMoved: inspector.doc.setPendingScale(inspector.layerKey, value)
                    Connections {
                        target: inspector.doc
                        function onPendingScaleChanged() {
                            scaleSlider.value = inspector.doc.pendingScaleOf(inspector.layerKey)
                        }
                    }
                }
                Label {
                    objectName: "scaleReadout"
                    Layout.preferredWidth: 46
                    horizontalAlignment: Text.AlignRight
                    font.family: "monospace"
                    color: "white"
                    text: {
                        inspector.doc.pendingScale
                        return inspector.doc.scaleReadout(inspector.layerKey)
                    }
                }
            }
            Label {
                visible: inspector.layerKey !== "video"
                text: "Resizing re-samples the PNG when you save."
                font.pixelSize: 10
                color: "#707070"
            }
            MenuSeparator {
                Layout.fillWidth: true
            }
            Heading {
                text: "Animation"
            }
            PickerRow {
                label: "Type"
                attribute: "type"
                options: inspector.animTypes
            }
            AttributeRow {
                label: "Time"
                attribute: "time"
            }
            AttributeRow {
                label: "Delay"
                attribute: "delay"
            }
            PickerRow {
                label: "Start"
                attribute: "start"
                options: inspector.starts
            }
            PickerRow {
                label: "Rest"
                attribute: "rest"
                options: inspector.rests
            }
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
