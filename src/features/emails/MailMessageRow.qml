import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// One message of the list. Every value comes from the list model's roles; gestures go to the page.
Rectangle {
    id: row
    required property string messageId
    required property string name
    required property string date
    required property string subject
    required property string preview
    required property bool unread
    required property bool flagged
    required property string initial
    required property string thumbnailPath
    property bool active: false
    signal open()
    signal star()

    height: 76
    color: active ? Theme.color.primaryContainer
         : unread ? Qt.rgba(Theme.color.primary.r, Theme.color.primary.g, Theme.color.primary.b, Theme.dark ? 0.10 : 0.05)
         : hover.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.04)
         : Theme.color.surface
    Accessible.role: Accessible.ListItem
    Accessible.name: unread ? "Unread message" : "Read message"
    Accessible.description: name + ", " + subject
    Accessible.onPressAction: row.open()

    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: row.open()
    }

    Item {
        id: lead
        x: 16
        width: 36
        height: 36
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.fill: parent
            visible: row.thumbnailPath.length === 0
            radius: width / 2
            color: row.unread ? Theme.color.primary : Theme.color.secondaryContainer
            Text {
                anchors.centerIn: parent
                text: row.initial
                color: row.unread ? Theme.color.onPrimary : Theme.color.onSecondaryContainer
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
        Loader {
            anchors.centerIn: parent
            active: row.thumbnailPath.length > 0
            sourceComponent: Item {
                width: 34
                height: 34
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    visible: !thumb.ready
                    color: Theme.color.surfaceContainerHigh
                    border.color: Theme.color.outlineVariant
                    AppIcon { anchors.centerIn: parent; name: "image"; size: 20; color: Theme.color.onSurfaceVariant }
                }
                MailAttachmentThumbnail {
                    id: thumb
                    objectName: "mailThumbnail"
                    anchors.fill: parent
                    path: row.thumbnailPath
                }
            }
        }
    }

    Column {
        anchors.left: lead.right
        anchors.leftMargin: 12
        anchors.right: starButton.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Item {
            width: parent.width
            height: nameText.implicitHeight
            Text {
                id: nameText
                anchors.left: parent.left
                anchors.right: dateText.left
                anchors.rightMargin: 8
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.color.onSurface
                font.pixelSize: 14
                font.weight: row.unread ? Font.Bold : Font.Normal
            }
            Text {
                id: dateText
                anchors.right: parent.right
                text: row.date
                color: row.unread ? Theme.color.primary : Theme.color.onSurfaceVariant
                font.pixelSize: 12
                font.weight: row.unread ? Font.DemiBold : Font.Normal
            }
        }
        Text {
            width: parent.width
            text: row.subject
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.color.onSurface
            font.pixelSize: 13
            font.weight: row.unread ? Font.DemiBold : Font.Normal
        }
        Text {
            width: parent.width
            text: row.preview
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }

    ShellIconButton {
        id: starButton
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        iconName: row.flagged ? "star-filled" : "star"
        iconColor: row.flagged ? "#E3A008" : Theme.color.onSurfaceVariant
        tooltip: "Star message"
        onClicked: row.star()
    }

    Rectangle {
        visible: row.unread
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 4
        color: Theme.color.primary
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Theme.color.outlineVariant
    }
}
