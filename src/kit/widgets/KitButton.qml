import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The kit's filled, outlined or text button; tone colours the text and border (outlined, text) or
// the background (filled).
Button {
    id: button
    property string kind: "filled" // filled, outlined or text
    property color tone: kind === "filled" ? Theme.color.primary : Theme.buttonText
    property string iconName: ""
    implicitHeight: kind === "text" ? 40 : Theme.buttonMinHeight
    implicitWidth: Math.max(kind === "text" ? 64 : Theme.buttonMinWidth, contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    readonly property color foreground: kind === "filled" ? (tone === Theme.color.error ? Theme.color.onError : Theme.color.onPrimary) : tone
    contentItem: Row {
        spacing: 8
        AppIcon {
            visible: button.iconName.length > 0
            name: button.iconName
            size: 18
            color: button.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: button.foreground
            opacity: button.enabled ? 1 : 0.45
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: Theme.controlRadius
        color: button.kind === "filled"
               ? (button.enabled ? (button.hovered ? Qt.darker(button.tone, 1.08) : button.tone)
                                 : Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.12))
               : (button.hovered ? Qt.rgba(button.tone.r, button.tone.g, button.tone.b, 0.08) : "transparent")
        border.width: button.kind === "outlined" ? 1 : (button.visualFocus ? 2 : 0)
        border.color: button.kind === "outlined" ? (button.tone === Theme.buttonText ? Theme.color.outline : button.tone)
                                                 : Theme.color.primary
    }
}
