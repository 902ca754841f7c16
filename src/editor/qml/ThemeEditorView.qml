import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zephyrola.Editor

// The theme editor's screen: under a header with Save and Close Editor, the theme list of one
// system, the canvas of the open theme and the inspector of the selected layer. It keeps nothing of
// its own beyond its model; every operation is a call on the model or the document.
Rectangle {
    id: root
    objectName: "themeEditorView"

    // The front end's state; only Close Editor uses it.
    property var appState: null
    readonly property alias model: editorModel
    readonly property ThemeDocument doc: editorModel.doc
    // Stands in for the image file dialog when set (tests): function(layerKey) returning a file URL
    // or an empty string for a cancelled choice.
    property var chooseImage: null

    color: Qt.rgba(0.11, 0.11, 0.11, 1)
    implicitWidth: 1000
    implicitHeight: 640
    focus: true

    ThemeEditorModel {
        id: editorModel
    }

    Component.onCompleted: editorModel.reloadSystems()

    function closeEditor() {
        if (!appState)
            return
        appState.showThemeEditor = false
        appState.refreshMedia()
    }

    function importImage(layerKey) {
        if (chooseImage) {
            const file = chooseImage(layerKey)
            if (file && file.toString() !== "")
                editorModel.importImage(layerKey, file)
            return
        }
        chooser.layerKey = layerKey
        chooser.title = editorModel.importMessage(layerKey)
        chooser.open()
    }

    FileDialog {
        id: chooser
        objectName: "imageChooser"
        property string layerKey
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.tif *.tiff *.TIF *.TIFF *.bmp *.BMP *.gif *.GIF)"]
        onAccepted: editorModel.importImage(layerKey, selectedFile)
    }

    Shortcut {
        objectName: "saveShortcut"
        sequence: "Ctrl+S"
        context: Qt.WindowShortcut
        onActivated: {
            if (saveButton.enabled)
                editorModel.save()
        }
    }
    Shortcut {
        objectName: "closeShortcut"
        sequence: "Ctrl+W"
        context: Qt.WindowShortcut
        onActivated: root.closeEditor()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 14

            Label {
                text: "Theme Editor"
                font.pixelSize: 20
                font.bold: true
                color: "white"
            }
            Label {
                objectName: "subtitle"
                visible: root.doc !== null
                text: root.doc ? "\u00B7 " + root.doc.system + " / " + root.doc.themeName : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "#a0a0a0"
                Layout.fillWidth: false
                Layout.maximumWidth: 500
            }
            Item {
                Layout.fillWidth: true
            }
            BusyIndicator {
                running: editorModel.busy
                visible: running
                Layout.preferredHeight: 22
                Layout.preferredWidth: 22
            }
            Label {
                objectName: "status"
                visible: editorModel.status !== ""
                text: editorModel.status
                textFormat: Text.PlainText
                color: "#a0a0a0"
            }
            Button {
                id: saveButton
                objectName: "saveButton"
                text: "Save"
                enabled: root.doc !== null && !editorModel.busy
                onClicked: editorModel.save()
            }
            Button {
                objectName: "closeButton"
                text: "Close Editor"
                onClicked: root.closeEditor()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "#333333"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ThemeListPane {
                objectName: "themeListPane"
                model: editorModel
                Layout.fillWidth: false
                Layout.preferredWidth: 250
                Layout.fillHeight: true
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: "#333333"
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                CanvasPane {
                    objectName: "canvasPane"
                    anchors.fill: parent
                    visible: root.doc !== null
                    model: editorModel
                    onImportRequested: key => root.importImage(key)
                }
                Column {
                    objectName: "canvasPlaceholder"
                    anchors.centerIn: parent
                    visible: root.doc === null
                    spacing: 8
                    Image {
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: "editor-photos.svg"
                        sourceSize: Qt.size(40, 40) // qmllint disable type
                        opacity: 0.6
                    }
                    Label {
                        text: "Pick a theme on the left to start editing."
                        color: "#a0a0a0"
                    }
                }
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: "#333333"
            }
            Item {
                Layout.preferredWidth: 290
                Layout.fillHeight: true

                Loader {
                    objectName: "inspectorLoader"
                    anchors.fill: parent
                    active: root.doc !== null && editorModel.selectedLayer !== ""
                    // A new inspector for each selected layer: a field being edited loses focus.
                    property string layerKey: editorModel.selectedLayer
                    onLayerKeyChanged: {
                        if (active) {
                            active = false
                            active = Qt.binding(() => root.doc !== null && editorModel.selectedLayer !== "")
                        }
                    }
                    // Loaded components use the ids around them: Qt 6.4's Loader cannot load components bound to
                    // this file (pragma ComponentBehavior: Bound), and its qmllint reads such ids as unqualified.
                    // qmllint disable unqualified
                    sourceComponent: InspectorView {
                        doc: root.doc
                        layerKey: editorModel.selectedLayer
                        title: editorModel.layerTitle(editorModel.selectedLayer)
                        onImportRequested: root.importImage(layerKey)
                    }
                    // qmllint enable unqualified
                }
                Label {
                    objectName: "noLayer"
                    visible: !(root.doc !== null && editorModel.selectedLayer !== "")
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.topMargin: 16
                    text: "No layer selected"
                    color: "#a0a0a0"
                }
            }
        }
    }
}
