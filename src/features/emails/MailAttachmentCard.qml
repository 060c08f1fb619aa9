import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// One attachment's tile: a picture (or an icon), the name and size, and Download (or Remove when the
// owner gives a remove handler). The picture and name open the preview.
Rectangle {
    id: card
    objectName: "mailAttachmentCard"
    property var attachment: ({})
    property string path
    property var postBody: null
    property var removeHandler: null
    property var shareHandler: null
    readonly property alias cardState: tile
    width: 154
    height: 150
    radius: 12
    color: Theme.color.surface
    border.width: 1
    border.color: Theme.color.outline

    MailAttachmentCardState {
        id: tile
        attachment: card.attachment
        path: card.path
        postBody: card.postBody
    }

    function openPreview() {
        tile.openPreview()
        preview.open()
    }

    Item {
        id: tapTarget
        objectName: "attachmentPreviewTarget"
        x: 1
        y: 1
        width: parent.width - 2
        height: 84 + nameText.height + 8
        Accessible.role: Accessible.Button
        Accessible.name: "Preview " + tile.name
        Accessible.onPressAction: card.openPreview()
        activeFocusOnTab: true
        Keys.onReturnPressed: card.openPreview()
        Keys.onSpacePressed: card.openPreview()

        Rectangle {
            id: picture
            width: parent.width
            height: 84
            radius: 11
            clip: true
            color: Theme.color.surfaceContainerLow
            MailImageView {
                anchors.fill: parent
                visible: tile.hasThumbnail
                image: tile.thumbnail
                cover: true
            }
            AppIcon {
                anchors.centerIn: parent
                visible: !tile.hasThumbnail
                name: tile.isImage ? "image" : "document"
                size: 30
                color: Theme.color.onSurfaceVariant
            }
            Rectangle {
                anchors { top: parent.top; right: parent.right; margins: 6 }
                width: 22; height: 22; radius: 11
                color: Qt.rgba(Theme.color.surface.r, Theme.color.surface.g, Theme.color.surface.b, 0.85)
                AppIcon { anchors.centerIn: parent; name: "open-full"; size: 14; color: Theme.color.onSurfaceVariant }
            }
        }
        Text {
            id: nameText
            x: 10
            y: 84 + 8
            width: parent.width - 20
            text: tile.name
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.color.onSurface
            font.pixelSize: 12
        }
        MouseArea {
            id: tapArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: card.openPreview()
        }
        ToolTip.visible: tapArea.containsMouse
        ToolTip.delay: 500
        ToolTip.text: tile.name
    }
    Text {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: action.verticalCenter
        text: tile.sizeText
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 12
    }
    ShellIconButton {
        id: action
        objectName: card.removeHandler ? "attachmentRemove" : "attachmentDownload"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        width: 36
        height: 36
        iconName: card.removeHandler ? "close" : "download"
        tooltip: (card.removeHandler ? "Remove " : "Download ") + tile.name
        onClicked: card.removeHandler ? card.removeHandler() : tile.download()
    }

    MailAttachmentPreview {
        id: preview
        tile: tile
        shareHandler: card.shareHandler
    }
}
