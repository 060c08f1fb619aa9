import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The rows of the versions sheet: each version with download and restore, or the empty block.
Column {
    id: list
    property var versions: []
    property var filesPage: null
    property var row: null
    spacing: 8

    FileHistoryEmptyState {
        visible: list.versions.length === 0
        width: list.width
    }
    Repeater {
        model: list.versions
        delegate: Rectangle {
            required property var modelData
            objectName: "version-" + modelData.title
            width: list.width
            height: 60
            radius: Theme.controlRadius
            color: Theme.color.surface
            border.width: 1
            border.color: Theme.color.outlineVariant
            AppIcon {
                id: icon
                name: "history"
                size: 22
                color: Theme.color.onSurfaceVariant
                x: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                anchors.left: icon.right
                anchors.leftMargin: 12
                anchors.right: actions.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    elide: Text.ElideRight
                    text: modelData.title
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Text {
                    width: parent.width
                    elide: Text.ElideRight
                    text: modelData.line
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                }
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                ShellIconButton {
                    objectName: "downloadVersion"
                    iconName: "download"
                    tooltip: "Download version"
                    onClicked: list.filesPage.download(list.row, String(modelData.id), modelData.row)
                }
                ShellIconButton {
                    objectName: "restoreVersion"
                    iconName: "restore"
                    tooltip: "Restore version"
                    onClicked: list.filesPage.restoreVersion(list.row, modelData)
                }
            }
        }
    }
}
