import QtQuick
import CorvaneRidira.Kit

// A yes-or-no confirmation: the message, then Cancel and the action button at the end.
Column {
    id: panel
    objectName: "confirmAction"
    property var overlayRoute: null
    property string message
    property string action: "Confirm"
    property bool destructive: false
    spacing: 24

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.message
        color: Theme.color.onSurface
        font.pixelSize: 15
    }
    Row {
        anchors.right: parent.right
        spacing: 12
        KitButton {
            objectName: "confirmCancel"
            kind: "text"
            text: "Cancel"
            onClicked: if (panel.overlayRoute) panel.overlayRoute.pop(false)
        }
        KitButton {
            objectName: "confirmAccept"
            kind: "filled"
            tone: panel.destructive ? Theme.color.error : Theme.color.primary
            text: panel.action
            onClicked: if (panel.overlayRoute) panel.overlayRoute.pop(true)
        }
    }
}
