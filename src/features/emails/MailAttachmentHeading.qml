import QtQuick
import CorvaneRidira.Kit

// "Attachments (n)" with a paper clip.
Row {
    id: heading
    property int count: 0
    spacing: 6
    AppIcon { anchors.verticalCenter: parent.verticalCenter; name: "attachment"; size: 18; color: Theme.color.onSurfaceVariant }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "Attachments (" + heading.count + ")"
        color: Theme.color.onSurface
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
}
