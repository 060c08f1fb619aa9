import QtQuick
import CorvaneRidira.Account

// The cart sheet's content, centred and at most 1440 px wide.
Item {
    property var overlayRoute: null
    implicitHeight: cartView.implicitHeight
    NativeCart {
        id: cartView
        width: Math.min(parent.width, 1440)
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
