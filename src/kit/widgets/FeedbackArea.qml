import QtQuick
import CorvaneRidira.Kit

// The window's message area: the current short notice of Feedback at the foot of the window. Other
// parts that show a window message (the address-kept sheets) go through the same queue.
Rectangle {
    id: area
    objectName: "feedbackArea"
    property real bottomInset: 24
    readonly property string message: Feedback.current
    function showMessage(text, durationMs) {
        Feedback.show(text)
    }
    visible: message.length > 0
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: bottomInset
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: Math.max(48, label.implicitHeight + 24)
    radius: 12
    color: Theme.color.inverseSurface
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
    Text {
        id: label
        objectName: "feedbackText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, area.parent ? area.parent.width - 72 : implicitWidth)
        text: area.message
        wrapMode: Text.Wrap
        color: Theme.color.onInverseSurface
        font.pixelSize: 14
    }
}
