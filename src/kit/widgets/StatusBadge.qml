import QtQuick
import CorvaneRidira.Kit

// A small dot and the status text in one colour: amber for the few waiting or failed states,
// green for every other text.
Row {
    id: badge
    objectName: "statusBadge"
    property string status
    readonly property color tone: Kit.statusBadgeColor(status)
    spacing: 6
    Rectangle {
        width: 8
        height: 8
        radius: 4
        color: badge.tone
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: badge.status
        color: badge.tone
        font.pixelSize: 13
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, badge.parent ? Math.max(40, badge.parent.width - 14) : implicitWidth)
        Accessible.name: text
    }
}
