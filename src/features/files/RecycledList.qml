import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The rows of the recycle bin, each with a restore button, or the empty block.
Column {
    id: list
    property var recycled: []
    property var filesPage: null
    spacing: 8

    FileHistoryEmptyState {
        visible: list.recycled.length === 0
        recycleBin: true
        width: list.width
    }
    Repeater {
        model: list.recycled
        delegate: Rectangle {
            required property var modelData
            objectName: "recycled-" + modelData.name
            width: list.width
            height: 52
            radius: Theme.controlRadius
            color: Theme.color.surface
            border.width: 1
            border.color: Theme.color.outlineVariant
            AppIcon {
                id: icon
                name: "document"
                size: 22
                color: Theme.color.onSurfaceVariant
                x: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.left: icon.right
                anchors.leftMargin: 12
                anchors.right: restore.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideMiddle
                text: modelData.name
                color: Theme.color.onSurface
                font.pixelSize: 15
            }
            ShellIconButton {
                id: restore
                objectName: "restoreRecycled"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconName: "restore"
                tooltip: "Restore file"
                // Every row has one: read out, it names its item.
                Accessible.name: "Restore file " + modelData.name
                onClicked: list.filesPage.restoreRecycled(modelData.row)
            }
        }
    }
}
