import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A search input with a search mark; reports each edit. It starts from initialText and then keeps
// what the user types.
Rectangle {
    id: box
    property string hint
    property string initialText: ""
    property alias text: input.text
    signal edited(string text)
    implicitHeight: 48
    implicitWidth: 320
    radius: Theme.controlRadius
    color: Theme.color.surface
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Theme.color.primary : Theme.color.outline

    AppIcon {
        id: mark
        name: "search"
        size: 20
        color: Theme.color.onSurfaceVariant
        x: 14
        anchors.verticalCenter: parent.verticalCenter
    }
    TextField {
        id: input
        objectName: "searchInput"
        anchors.left: mark.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        placeholderText: box.hint
        placeholderTextColor: Theme.color.onSurfaceVariant
        color: Theme.color.onSurface
        font.pixelSize: 15
        background: null
        Accessible.name: box.hint
        Component.onCompleted: text = box.initialText
        onTextEdited: box.edited(text)
    }
}
