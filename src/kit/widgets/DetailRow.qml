import QtQuick
import CorvaneRidira.Kit

// A label taking the free width and its value, semi-bold and right-aligned, at most as wide as it needs.
Item {
    id: row
    property string label
    property string value
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)
    implicitWidth: 280
    Text {
        id: labelText
        anchors.left: parent.left
        anchors.right: valueText.left
        anchors.rightMargin: 12
        text: row.label
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    Text {
        id: valueText
        anchors.right: parent.right
        width: Math.min(implicitWidth, row.width * 0.6)
        text: row.value
        horizontalAlignment: Text.AlignRight
        color: Theme.color.onSurface
        font.pixelSize: 14
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        // Read as a labelled, read-only text: the label, then the value.
        Accessible.role: Accessible.EditableText
        Accessible.readOnly: true
        Accessible.selectableText: true
        Accessible.name: row.label
    }
}
