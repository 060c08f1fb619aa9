import QtQuick
import CorvaneRidira.Kit

// The empty-state block: the icon, the title in semi-bold and the subtitle, centred.
Column {
    id: block
    objectName: "emptyState"
    property string title
    property string subtitle: "Try another filter or add a record."
    property string iconName: "inbox"
    spacing: 8
    AppIcon {
        name: block.iconName
        size: 40
        color: Theme.color.onSurfaceVariant
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        text: block.title
        width: block.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: Theme.color.onSurface
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        text: block.subtitle
        width: block.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: Theme.color.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
