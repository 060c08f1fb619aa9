import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Auth

// The theme's text input: filled with the surface colour, dense, a 12-radius outline.
TextField {
    id: field
    property string label
    placeholderText: label
    Accessible.name: label
    leftPadding: Theme.inputPaddingH
    rightPadding: Theme.inputPaddingH
    topPadding: Theme.inputPaddingV
    bottomPadding: Theme.inputPaddingV
    font.pixelSize: 15
    color: Theme.color.onSurface
    placeholderTextColor: Theme.color.onSurfaceVariant
    selectByMouse: true
    background: Rectangle {
        radius: Theme.controlRadius
        color: Theme.color.surface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
    }
}
