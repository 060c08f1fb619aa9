import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Auth

// Filled, outlined or text button of the sign-in pages, shaped by the theme.
Button {
    id: button
    property string kind: "filled" // filled, outlined or text
    implicitHeight: kind === "text" ? 40 : Theme.buttonMinHeight
    implicitWidth: Math.max(Theme.buttonMinWidth, contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: 16
    rightPadding: 16
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    readonly property color foreground: kind === "filled" ? Theme.color.onPrimary : Theme.buttonText
    contentItem: Label {
        text: button.text
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: button.foreground
        opacity: button.enabled ? 1 : 0.45
    }
    background: Rectangle {
        radius: Theme.controlRadius
        color: button.kind === "filled"
               ? (button.enabled ? Theme.color.primary : Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.12))
               : (button.hovered ? Qt.rgba(button.foreground.r, button.foreground.g, button.foreground.b, 0.08) : "transparent")
        border.width: button.kind === "outlined" ? 1 : (button.visualFocus ? 2 : 0)
        border.color: button.kind === "outlined" ? Theme.color.outline : Theme.color.primary
    }
}
