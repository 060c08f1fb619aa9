import QtQuick
import CorvaneRidira.Kit

// A plain card: pages pair it with section cards when they ask for it. It carries 10 of space below.
Item {
    id: card
    objectName: "kitCard"
    readonly property string kitCardKind: "card"
    property real padding: 16
    property alias color: frame.color
    default property alias content: body.data
    implicitWidth: 320
    implicitHeight: frame.height + Theme.cardMarginBelow

    Rectangle {
        id: frame
        width: parent.width
        height: body.implicitHeight + 2 * card.padding
        radius: Theme.cardRadius
        color: Theme.color.surface
        border.width: 1
        border.color: Theme.color.outlineVariant
        Column {
            id: body
            x: card.padding
            y: card.padding
            width: card.width - 2 * card.padding
            spacing: 8
        }
    }
}
