import QtQuick
import CorvaneRidira.Kit

// A small dot and the status text in one colour: amber for the few waiting or failed states,
// green for every other text. The text stays on one line: beyond maximumWidth it is elided.
Row {
    id: badge
    objectName: "statusBadge"
    property string status
    // Not taken from the parent: a parent sized by its children (a row of trailing controls)
    // would squeeze the text to nothing.
    property real maximumWidth: Number.POSITIVE_INFINITY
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
        elide: Text.ElideRight
        width: Math.min(implicitWidth, Math.max(0, badge.maximumWidth - 14))
        Accessible.name: text
    }
}
