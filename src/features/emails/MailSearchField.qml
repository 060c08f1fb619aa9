import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A one-line search box with its hint inside and a search icon.
TextField {
    id: field
    property string hint
    placeholderText: hint
    placeholderTextColor: Theme.color.onSurfaceVariant
    color: Theme.color.onSurface
    font.pixelSize: 14
    leftPadding: 38
    implicitHeight: 40
    selectByMouse: true
    selectionColor: Theme.color.primaryContainer
    selectedTextColor: Theme.color.onPrimaryContainer
    Accessible.role: Accessible.EditableText
    Accessible.name: hint
    background: Rectangle {
        radius: 20
        color: Theme.color.surfaceContainerLow
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
        AppIcon {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 18
            color: Theme.color.onSurfaceVariant
        }
    }
}
