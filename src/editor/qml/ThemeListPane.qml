pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephyrola.Editor

// The editor's left column: the system picker, the search field, the theme list and its count.
// Picking a row opens that theme; the open theme's row is marked.
ColumnLayout {
    id: pane

    required property ThemeEditorModel model
    readonly property var themes: model.filteredThemes

    spacing: 8

    ComboBox {
        objectName: "systemPicker"
        Layout.fillWidth: true
        Layout.margins: 10
        Layout.bottomMargin: 0
        model: pane.model.systems
        currentIndex: pane.model.systems.indexOf(pane.model.selectedSystem) // qmllint disable type
        displayText: pane.model.selectedSystem
        onActivated: index => pane.model.selectSystem(pane.model.systems[index])
    }
    TextField {
        objectName: "searchField"
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        placeholderText: "Search themes"
        text: pane.model.search
        onTextEdited: pane.model.search = text
    }
    ListView {
        objectName: "themeList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        clip: true
        model: pane.themes
        delegate: ItemDelegate {
            id: row
            required property var modelData
            readonly property bool marked: pane.model.doc !== null
                                           && pane.model.doc.themeName === modelData.name
            objectName: "themeRow_" + modelData.name
            width: ListView.view.width
            highlighted: marked
            onClicked: pane.model.open(modelData.name)
            contentItem: Column {
                spacing: 1
                Label {
                    text: row.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: parent.width
                    color: "white"
                }
                Label {
                    visible: row.modelData.title !== row.modelData.name
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: parent.width
                    font.pixelSize: 10
                    color: "#a0a0a0"
                }
            }
        }
    }
    Label {
        objectName: "themeCount"
        Layout.margins: 10
        Layout.topMargin: 0
        text: pane.themes.length + " themes"
        font.pixelSize: 10
        color: "#707070"
    }
}
