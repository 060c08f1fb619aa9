import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One resource of the list: its kind's mark, the name, a line below, the status and a chevron.
Item {
    id: holder
    property alias iconName: card.iconName
    property alias name: card.name
    property alias line: card.line
    property alias status: card.status
    readonly property string kitCardKind: "card"
    signal clicked()
    implicitHeight: card.implicitHeight + 12
    implicitWidth: 320

AbstractButton {
    id: card
    property string iconName
    property string name
    property string line
    property string status
    width: holder.width
    hoverEnabled: true
    implicitHeight: content.implicitHeight + 32
    onClicked: holder.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: card.clicked()

    background: Rectangle {
        radius: Theme.cardRadius
        color: card.hovered ? Theme.color.surfaceContainerLow : Theme.color.surface
        border.width: card.visualFocus ? 2 : 1
        border.color: card.visualFocus ? Theme.color.primary : Theme.color.outlineVariant
    }
    contentItem: Item {
        Row {
            id: content
            x: 16
            y: 16
            width: card.width - 32
            spacing: 14
            Rectangle {
                width: 44
                height: 44
                radius: 12
                color: Theme.color.primaryContainer
                AppIcon {
                    anchors.centerIn: parent
                    name: card.iconName
                    size: 24
                    color: Theme.color.onPrimaryContainer
                }
            }
            Column {
                width: content.width - 44 - 24 - 28
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: card.name
                    width: parent.width
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: Theme.color.onSurface
                }
                Text {
                    visible: card.line.length > 0
                    text: card.line
                    width: parent.width
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    color: Theme.color.onSurfaceVariant
                }
                StatusBadge {
                    status: card.status
                    maximumWidth: parent.width
                }
            }
            AppIcon {
                name: "chevron-right"
                size: 24
                color: Theme.color.onSurfaceVariant
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
}
