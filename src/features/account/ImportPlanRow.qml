import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One plan of the list: its name over its status; a press opens it.
Button {
    id: row
    objectName: "importPlanRow"
    property string title
    property string subtitle
    implicitHeight: 64
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12
    hoverEnabled: true
    text: title
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.onPressAction: clicked()
    contentItem: Column {
        spacing: 2
        Text {
            text: row.title
            color: Theme.color.onSurface
            font.pixelSize: 15
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            width: parent.width
        }
        Text {
            text: row.subtitle
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
            elide: Text.ElideRight
            width: parent.width
        }
    }
    background: Rectangle {
        radius: Theme.cardRadius
        color: row.hovered ? Theme.color.surfaceContainerLow : Theme.color.surface
        border.width: 1
        border.color: row.visualFocus ? Theme.color.primary : Theme.color.outlineVariant
    }
}
