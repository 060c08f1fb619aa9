import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A round icon button with a tooltip that is also its accessible name.
AbstractButton {
    id: button
    property string iconName
    property string tooltip
    property bool selected: false
    property color iconColor: selected ? Theme.color.onPrimaryContainer : Theme.color.onSurfaceVariant
    width: 40
    height: 40
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: button.clicked()
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 500
    ToolTip.text: tooltip
    background: Rectangle {
        radius: width / 2
        color: button.selected ? Theme.color.primaryContainer
             : button.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.08)
             : "transparent"
        opacity: button.enabled ? 1 : 0.5
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: 22
            color: button.iconColor
            opacity: button.enabled ? 1 : 0.4
        }
    }
}
