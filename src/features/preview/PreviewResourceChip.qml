import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A choice chip: selected ones are filled with the primary container colour.
AbstractButton {
    id: chip
    property bool selected: false
    implicitHeight: 36
    implicitWidth: label.implicitWidth + 32
    hoverEnabled: true
    checkable: false
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chip.clicked()
    background: Rectangle {
        radius: height / 2
        color: chip.selected ? Theme.color.primaryContainer
             : chip.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06)
             : "transparent"
        border.width: chip.selected ? 0 : 1
        border.color: chip.visualFocus ? Theme.color.primary : Theme.color.outline
    }
    contentItem: Text {
        id: label
        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: chip.selected ? Theme.color.onPrimaryContainer : Theme.color.onSurface
    }
}
