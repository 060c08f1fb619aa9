import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The form of the Insert row and Edit row sheets: tick the columns to write, give each a value or
// NULL, and save. Nothing is ticked at first; only ticked columns are written.
Column {
    id: editor
    objectName: "databaseRowEditor"
    property var overlayRoute: null
    property string base
    property string schema
    property string table
    property var columns: []
    property var keyNames: []
    property var row: null
    readonly property alias rowState: editorState
    width: parent ? parent.width : 480
    spacing: 0

    DatabaseRowEditorState {
        id: editorState
        base: editor.base
        schema: editor.schema
        table: editor.table
        columns: editor.columns
        keyNames: editor.keyNames
        row: editor.row
        onSaved: if (editor.overlayRoute) editor.overlayRoute.pop()
    }

    Text {
        objectName: "databaseRowEditorError"
        visible: editorState.error.length > 0
        width: parent.width
        bottomPadding: 8
        wrapMode: Text.Wrap
        text: editorState.error
        color: Theme.color.error
        font.pixelSize: 14
    }

    Repeater {
        model: editorState.shown
        delegate: Column {
            id: columnBlock
            required property var modelData
            readonly property string name: modelData.name
            readonly property bool ticked: editorState.revision >= 0 && editorState.ticked(name)
            readonly property bool nulled: editorState.revision >= 0 && editorState.isNull(name)
            width: editor.width
            spacing: 4
            Item { width: 1; height: 8 }
            Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
            CheckBox {
                id: tick
                objectName: "rowColumn-" + columnBlock.name
                width: parent.width
                enabled: !editorState.saving
                checked: columnBlock.ticked
                onToggled: editorState.setTicked(columnBlock.name, checked)
                Accessible.name: columnBlock.name
                Accessible.onPressAction: editorState.setTicked(columnBlock.name, !columnBlock.ticked)
                contentItem: Column {
                    leftPadding: tick.indicator.width + tick.spacing
                    Text {
                        text: columnBlock.name
                        color: Theme.color.onSurface
                        font.pixelSize: 15
                    }
                    Text {
                        text: columnBlock.modelData.type
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 13
                    }
                }
            }
            KitTextField {
                id: valueField
                objectName: "rowValue-" + columnBlock.name
                visible: columnBlock.ticked
                width: parent.width
                label: "Value"
                enabled: !editorState.saving && !columnBlock.nulled
                onEdited: (t) => editorState.setText(columnBlock.name, t)
                Component.onCompleted: text = editorState.text(columnBlock.name)
            }
            Item {
                visible: columnBlock.ticked && columnBlock.modelData.nullable === true
                width: parent.width
                implicitHeight: 44
                height: visible ? implicitHeight : 0
                Text {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Set NULL"
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                }
                Switch {
                    id: nullSwitch
                    objectName: "rowNull-" + columnBlock.name
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: !editorState.saving
                    checked: columnBlock.nulled
                    onToggled: editorState.setNull(columnBlock.name, checked)
                    Accessible.name: "Set NULL " + columnBlock.name
                    Accessible.onPressAction: editorState.setNull(columnBlock.name, !columnBlock.nulled)
                    indicator: Rectangle {
                        implicitWidth: 44
                        implicitHeight: 24
                        x: nullSwitch.leftPadding
                        y: parent.height / 2 - height / 2
                        radius: 12
                        color: nullSwitch.checked ? Theme.color.primary : Theme.color.surfaceContainerLow
                        border.width: nullSwitch.checked ? 0 : 1
                        border.color: Theme.color.outline
                        opacity: nullSwitch.enabled ? 1 : 0.5
                        Rectangle {
                            x: nullSwitch.checked ? parent.width - width - 3 : 3
                            y: 3
                            width: 18
                            height: 18
                            radius: 9
                            color: nullSwitch.checked ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }

    Item { width: 1; height: 24 }
    AppOffcanvasFooter {
        Item {
            width: parent ? parent.width : 0
            implicitHeight: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 12
                KitButton {
                    objectName: "rowEditorCancel"
                    kind: "text"
                    text: "Cancel"
                    enabled: !editorState.saving
                    onClicked: if (editor.overlayRoute) editor.overlayRoute.pop()
                }
                KitButton {
                    objectName: "rowEditorSave"
                    kind: "filled"
                    text: "Save row"
                    enabled: !editorState.saving
                    onClicked: editorState.save()
                }
            }
        }
    }
}
