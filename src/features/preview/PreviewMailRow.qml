import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One sample mail in the preview list: avatar, subject (bold while unread), sender and body, star.
KitCard {
    id: card
    objectName: "mailRow:" + (row ? row.id : "")
    property var row: ({})
    property bool current: false
    signal opened()
    signal starred()
    padding: 12
    color: current ? Theme.color.primaryContainer : Theme.color.surface

    Item {
        width: parent.width
        height: Math.max(40, texts.implicitHeight)
        Accessible.role: Accessible.Button
        Accessible.name: card.row.subject
        Accessible.onPressAction: card.opened()

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.opened()
        }
        Rectangle {
            id: avatar
            width: 40; height: 40; radius: 20
            color: Theme.color.secondaryContainer
            Text {
                anchors.centerIn: parent
                text: card.row.initial || ""
                font.pixelSize: 16
                font.bold: true
                color: Theme.color.onSurface
            }
        }
        Column {
            id: texts
            x: 52
            width: parent.width - 52 - 44
            spacing: 2
            Text {
                objectName: "mailRowSubject"
                width: parent.width
                elide: Text.ElideRight
                text: card.row.subject || ""
                font.pixelSize: 15
                font.bold: card.row.unread === true
                color: Theme.color.onSurface
            }
            Text {
                width: parent.width
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                text: (card.row.from || "") + " \u00B7 " + (card.row.preview || "")
                font.pixelSize: 13
                color: Theme.color.onSurfaceVariant
            }
        }
        ShellIconButton {
            objectName: "mailRowStar"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: card.row.starred ? "star-filled" : "star"
            iconColor: card.row.starred ? Theme.color.primary : Theme.color.onSurfaceVariant
            tooltip: "Star message"
            onClicked: card.starred()
        }
    }
}
