import QtQuick
import QtQuick.Controls.Basic

// The close button of a side panel or bottom sheet; its tooltip is also its accessible name.
ToolButton {
    id: button
    property string tip
    WidgetPalette { id: colors }
    implicitWidth: 36
    implicitHeight: 36
    text: "\u2715"
    font.pixelSize: 15
    ToolTip.text: tip
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: 400
    Accessible.name: tip
    Accessible.onPressAction: button.clicked()
    background: Rectangle {
        radius: 18
        color: button.down ? colors.divider : (button.hovered || button.visualFocus ? colors.hover : "transparent")
        border.width: button.visualFocus ? 2 : 0
        border.color: colors.primary
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: colors.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
