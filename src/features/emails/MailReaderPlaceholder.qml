import QtQuick
import CorvaneRidira.Kit

// Names the open message until the reader shows it.
Item {
    id: reader
    objectName: "mailReader"
    property string messageId
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 6
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Message " + reader.messageId
            elide: Text.ElideMiddle
            color: Theme.color.onSurface
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
    }
}
