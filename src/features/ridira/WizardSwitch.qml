import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A labelled switch drawn from the theme; changedByUser reports the user's changes.
Item {
    id: row
    property alias text: label.text
    property alias checked: toggle.checked
    property alias control: toggle
    signal changedByUser(bool on)
    width: parent ? parent.width : 300
    implicitHeight: 48
    Text {
        id: label
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        color: Theme.color.onSurface
        opacity: row.enabled ? 1 : 0.6
        font.pixelSize: 15
    }
    Switch {
        id: toggle
        objectName: row.objectName.length > 0 ? row.objectName + "Toggle" : ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        enabled: row.enabled
        Accessible.name: label.text
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.onPressAction: if (enabled) { toggle.toggle(); row.changedByUser(toggle.checked) }
        onToggled: row.changedByUser(checked)
        indicator: Rectangle {
            implicitWidth: 44
            implicitHeight: 24
            x: toggle.leftPadding
            y: parent.height / 2 - height / 2
            radius: 12
            color: toggle.checked ? Theme.color.primary : Theme.color.surfaceContainerLow
            border.width: toggle.checked ? 0 : 1
            border.color: Theme.color.outline
            opacity: toggle.enabled ? 1 : 0.5
            Rectangle {
                x: toggle.checked ? parent.width - width - 3 : 3
                y: 3
                width: 18
                height: 18
                radius: 9
                color: toggle.checked ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
            }
        }
    }
}
