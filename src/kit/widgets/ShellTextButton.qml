import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A text button in the theme's button text colour.
AbstractButton {
    id: button
    hoverEnabled: true
    implicitHeight: Theme.buttonMinHeight
    implicitWidth: Math.max(Theme.buttonMinWidth, label.implicitWidth + 24)
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    background: Rectangle {
        radius: Theme.controlRadius
        color: button.hovered ? Qt.rgba(Theme.buttonText.r, Theme.buttonText.g, Theme.buttonText.b, 0.08) : "transparent"
    }
    contentItem: Text {
        id: label
        text: button.text
        color: Theme.buttonText
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
