import QtQuick
import CorvaneRidira.Kit

// A titled card around a column stretched to its width; it carries 16 of space below it.
Item {
    id: card
    objectName: "sectionCard"
    readonly property string kitCardKind: "section"
    property string title: ""
    default property alias content: body.data
    implicitWidth: 320
    implicitHeight: frame.height + 16

    Rectangle {
        id: frame
        width: parent.width
        height: column.implicitHeight + 40
        radius: Theme.cardRadius
        color: Theme.color.surface
        border.width: 1
        border.color: Theme.color.outlineVariant
        Column {
            id: column
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12
            Text {
                visible: card.title.length > 0
                text: card.title
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 17
                font.bold: true
                color: Theme.color.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Column {
                id: body
                width: parent.width
                spacing: 12
            }
        }
    }
}
