import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A check box or switch of the order summary, in the theme's colours. It does not flip itself:
// toggled() asks, and the state's value comes back through checked.
AbstractButton {
    id: check
    property bool toggleSwitch: false
    signal toggled(bool checked)
    width: parent ? parent.width : 320
    implicitHeight: Math.max(28, label.implicitHeight) + 8
    checkable: false
    Accessible.role: toggleSwitch ? Accessible.Button : Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: if (enabled) check.toggled(!check.checked)
    Accessible.onToggleAction: if (enabled) check.toggled(!check.checked)
    onClicked: check.toggled(!check.checked)
    background: null
    contentItem: Item {
        opacity: check.enabled ? 1 : 0.55
        Rectangle {
            id: box
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            width: check.toggleSwitch ? 40 : 20
            height: check.toggleSwitch ? 22 : 20
            radius: check.toggleSwitch ? 11 : 4
            color: check.checked ? Theme.color.primary : "transparent"
            border.width: check.checked ? 0 : 2
            border.color: check.visualFocus ? Theme.color.primary : Theme.color.outline
            Rectangle {
                visible: check.toggleSwitch
                width: 16
                height: 16
                radius: 8
                y: 3
                x: check.checked ? parent.width - width - 3 : 3
                color: check.checked ? Theme.color.onPrimary : Theme.color.outline
            }
            AppIcon {
                visible: !check.toggleSwitch && check.checked
                anchors.centerIn: parent
                name: "check"
                size: 16
                color: Theme.color.onPrimary
            }
        }
        Text {
            id: label
            anchors { left: box.right; leftMargin: 12; right: parent.right; verticalCenter: parent.verticalCenter }
            text: check.text
            wrapMode: Text.Wrap
            color: Theme.color.onSurface
            font.pixelSize: 14
        }
    }
}
