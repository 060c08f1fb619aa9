import QtQuick
import CorvaneRidira.Kit

// A floating one-line notice at the bottom of the shell, for 4 s.
Rectangle {
    id: notice
    function show(message) {
        showMessage(message, 4000);
    }
    function showMessage(message, durationMs) {
        label.text = message;
        visible = true;
        hideTimer.interval = durationMs;
        hideTimer.restart();
    }
    visible: false
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 96
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: 48
    radius: 12
    color: Theme.color.inverseSurface
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text
    Text {
        id: label
        anchors.centerIn: parent
        width: parent.width - 32
        elide: Text.ElideRight
        color: Theme.color.onInverseSurface
        font.pixelSize: 14
    }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: notice.visible = false
    }
}
