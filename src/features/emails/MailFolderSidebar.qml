import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The folders of wide windows: the primary folders, then the labels under a row that folds them.
Rectangle {
    id: sidebar
    objectName: "mailFolderSidebar"
    property LiveEmailsPageState pageState
    signal manageFolders()
    color: Theme.color.surfaceContainerLow

    function iconFor(role) {
        switch (role) {
        case "inbox": return "inbox"
        case "drafts": return "document"
        case "sent": return "send"
        case "archive": return "archive"
        case "junk": return "junk"
        case "trash": return "trash"
        }
        return "folder"
    }

    component FolderRow: AbstractButton {
        id: row
        required property var modelData
        readonly property bool current: modelData.id === sidebar.pageState.currentFolderId
        objectName: "folder-" + modelData.id
        width: sidebar.width
        height: Math.max(40, label.implicitHeight + 16)
        text: modelData.path
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.checked: current
        Accessible.onPressAction: row.clicked()
        onClicked: sidebar.pageState.selectFolder(modelData.id)
        background: Rectangle {
            x: 8
            width: row.width - 16
            radius: 10
            color: row.current ? Theme.color.primaryContainer : row.hovered
                   ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
        }
        contentItem: Item {
            AppIcon {
                id: icon
                objectName: "folderIcon"
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                name: sidebar.iconFor(row.modelData.role)
                size: 18
                color: row.current ? Theme.color.onPrimaryContainer : Theme.color.onSurfaceVariant
            }
            Text {
                id: label
                anchors.left: icon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                // Room for the count without tying a width to its own implicit width.
                anchors.rightMargin: count.visible ? count.implicitWidth + 24 : 18
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.path
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: row.current ? Theme.color.onPrimaryContainer : Theme.color.onSurface
                font.pixelSize: 14
                font.weight: row.current ? Font.DemiBold : Font.Normal
            }
            Text {
                id: count
                anchors.right: parent.right
                anchors.rightMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                visible: row.modelData.unread > 0
                text: row.modelData.unread
                color: row.current ? Theme.color.onPrimaryContainer : Theme.color.onSurfaceVariant
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: sidebar.width
            topPadding: 16
            bottomPadding: 16
            spacing: 2
            Item {
                width: sidebar.width
                height: 36
                Text {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Folders"
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                ShellIconButton {
                    objectName: "sidebarManageFolders"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    iconName: "settings"
                    tooltip: "Manage folders"
                    onClicked: sidebar.manageFolders()
                }
            }
            Repeater {
                model: sidebar.pageState.primaryFolders
                delegate: FolderRow {}
            }
            AbstractButton {
                id: labelsRow
                objectName: "labelsToggle"
                visible: sidebar.pageState.labelFolders.length > 0
                width: sidebar.width
                height: 36
                text: "Labels"
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: labelsRow.clicked()
                onClicked: sidebar.pageState.toggleLabels()
                background: Item {}
                contentItem: Row {
                    leftPadding: 20
                    spacing: 6
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "Labels"; color: Theme.color.onSurfaceVariant; font.pixelSize: 13; font.weight: Font.DemiBold }
                    AppIcon { anchors.verticalCenter: parent.verticalCenter; name: sidebar.pageState.labelsCollapsed ? "expand-more" : "expand-less"; size: 16; color: Theme.color.onSurfaceVariant }
                }
            }
            Repeater {
                model: sidebar.pageState.labelsCollapsed ? [] : sidebar.pageState.labelFolders
                delegate: FolderRow {}
            }
        }
    }
    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
        width: 1
        color: Theme.color.outlineVariant
    }
}
