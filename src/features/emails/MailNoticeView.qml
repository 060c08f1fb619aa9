import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The mail notice, floating above the page and its sheets: 360 pixels wide on windows wider than
// 440 pixels.
Rectangle {
    id: notice
    objectName: "mailNotice"
    property MailNotice source: null
    readonly property string message: source ? source.text : ""
    readonly property real windowWidth: parent ? parent.width : 0
    parent: Overlay.overlay
    z: 1000
    visible: message.length > 0
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: windowWidth > 440 ? 360 : Math.min(windowWidth - 32, label.implicitWidth + 40)
    height: Math.max(48, label.implicitHeight + 24)
    radius: 12
    color: Theme.color.inverseSurface
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
    Text {
        id: label
        objectName: "mailNoticeText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.width - 32)
        text: notice.message
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.color.onInverseSurface
        font.pixelSize: 14
    }
}
