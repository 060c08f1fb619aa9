import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A tick box drawn from the theme, so it reads the same in light and dark. Reports the user's
// changes through changedByUser; its state comes from the binding of checked.
CheckBox {
    id: box
    property string subtitle: ""
    signal changedByUser(bool ticked)
    width: parent ? parent.width : implicitWidth
    onToggled: changedByUser(checked)
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: if (enabled) { toggle(); changedByUser(checked) }
    Accessible.onToggleAction: if (enabled) { toggle(); changedByUser(checked) }
    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: box.leftPadding
        y: box.topPadding + 2
        radius: 4
        color: box.checked ? Theme.color.primary : "transparent"
        border.width: box.checked ? 0 : 2
        border.color: box.visualFocus ? Theme.color.primary : Theme.color.outline
        opacity: box.enabled ? 1 : 0.45
        AppIcon {
            anchors.centerIn: parent
            visible: box.checked
            name: "check"
            size: 16
            color: Theme.color.onPrimary
        }
    }
    contentItem: Column {
        leftPadding: box.indicator.width + box.spacing
        spacing: 2
        Text {
            width: box.availableWidth - box.indicator.width - box.spacing
            text: box.text
            wrapMode: Text.Wrap
            color: Theme.color.onSurface
            opacity: box.enabled ? 1 : 0.6
            font.pixelSize: 15
        }
        Text {
            visible: box.subtitle.length > 0
            width: box.availableWidth - box.indicator.width - box.spacing
            text: box.subtitle
            wrapMode: Text.Wrap
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }
}
