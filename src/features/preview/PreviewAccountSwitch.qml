import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A titled switch row in the theme's colours; reports each toggle.
AbstractButton {
    id: row
    property string title
    property string subtitle: ""
    property bool on: false
    signal toggledTo(bool on)
    implicitHeight: Math.max(52, texts.implicitHeight + 12)
    implicitWidth: 280
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: on
    Accessible.onPressAction: row.toggledTo(!row.on)
    Accessible.onToggleAction: row.toggledTo(!row.on)
    onClicked: row.toggledTo(!row.on)
    background: Rectangle {
        radius: Theme.controlRadius
        color: "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.color.primary
    }
    contentItem: Item {
        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: track.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: row.title
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: Theme.color.onSurface
            }
            Text {
                visible: row.subtitle.length > 0
                text: row.subtitle
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.color.onSurfaceVariant
            }
        }
        Rectangle {
            id: track
            width: 48
            height: 28
            radius: 14
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            color: row.on ? Theme.color.primary : Theme.color.surfaceContainerHigh
            border.width: row.on ? 0 : 1
            border.color: Theme.color.outline
            Rectangle {
                width: 20
                height: 20
                radius: 10
                y: 4
                x: row.on ? parent.width - width - 4 : 4
                color: row.on ? Theme.color.onPrimary : Theme.color.outline
            }
        }
    }
}
