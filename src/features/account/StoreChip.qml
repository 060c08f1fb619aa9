import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A choice chip: outlined, filled with the container colour while selected.
Button {
    id: chip
    property bool selected: false
    checkable: false
    implicitHeight: 36
    leftPadding: 14
    rightPadding: 14
    hoverEnabled: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: if (enabled) clicked()
    contentItem: Text {
        text: chip.text
        font.pixelSize: 14
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
        color: chip.selected ? Theme.color.onSecondaryContainer : Theme.color.onSurface
        opacity: chip.enabled ? 1 : 0.45
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: chip.selected ? Theme.color.secondaryContainer
                             : chip.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06)
                                            : "transparent"
        border.width: chip.selected ? 0 : 1
        border.color: chip.visualFocus ? Theme.color.primary : Theme.color.outline
    }
}
