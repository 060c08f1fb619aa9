import QtQuick
import CorvaneRidira.Kit

// A grid that sets its children side by side as the width allows: columns from the minimum width,
// at most maxColumns, 16 between neighbours and rows.
Item {
    id: grid
    objectName: "responsiveCards"
    property real minWidth: 300
    property int maxColumns: 3
    readonly property int columns: Kit.responsiveColumns(width, minWidth, maxColumns)
    readonly property real boxWidth: Kit.responsiveBoxWidth(width, columns)
    default property alias content: holder.data
    implicitHeight: holder.laidHeight
    implicitWidth: minWidth

    function relayout() {
        var kids = []
        for (var i = 0; i < holder.children.length; ++i)
            if (holder.children[i].visible)
                kids.push(holder.children[i])
        var y = 0
        for (var r = 0; r < kids.length; r += columns) {
            var rowHeight = 0
            for (var c = 0; c < columns && r + c < kids.length; ++c) {
                var k = kids[r + c]
                k.width = boxWidth
                k.x = c * (boxWidth + 16)
                k.y = y
                rowHeight = Math.max(rowHeight, k.implicitHeight > 0 ? k.implicitHeight : k.height)
            }
            y += rowHeight + (r + columns < kids.length ? 16 : 0)
        }
        holder.laidHeight = y
    }
    function schedule() { relayoutTimer.restart() }
    onWidthChanged: relayout()
    onColumnsChanged: relayout()
    Timer { id: relayoutTimer; interval: 0; onTriggered: grid.relayout() }

    Item {
        id: holder
        property real laidHeight: 0
        width: parent.width
        height: laidHeight
        // Heights and visibility of the children, so that any change lays them out again.
        readonly property real signature: {
            var sum = children.length
            for (var i = 0; i < children.length; ++i)
                sum += children[i].implicitHeight * 3 + (children[i].visible ? 1 : 0)
            return sum
        }
        onSignatureChanged: grid.schedule()

    }
}
