import QtQuick
import CorvaneRidira.Kit

// One row of the order summary: the label on the left, the amount on the right.
Item {
    id: row
    property string label
    property string amount
    property bool strong: false
    width: parent ? parent.width : 320
    height: Math.max(labelText.implicitHeight, amountText.implicitHeight) + 4
    Accessible.name: label + " " + amount
    Text {
        id: labelText
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        text: row.label
        color: row.strong ? Theme.color.onSurface : Theme.color.onSurfaceVariant
        font.pixelSize: 15
        font.weight: row.strong ? Font.DemiBold : Font.Normal
    }
    Text {
        id: amountText
        objectName: "cartAmount"
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        horizontalAlignment: Text.AlignRight
        text: row.amount
        color: Theme.color.onSurface
        font.pixelSize: 15
        font.weight: row.strong ? Font.Bold : Font.Normal
    }
}
