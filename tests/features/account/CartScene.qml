import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// A window with the cart as the shell opens it: a full-screen sheet, its content centred and at most
// 1440 px wide, over the sheet layer that its forms open in, and the window's feedback area.
Item {
    id: root
    width: 1200
    height: 900
    readonly property alias host: host

    function openCart() {
        return AppBottomSheet.show(page, cartSheet, "Your cart", { linkId: "native-cart", width: "full", fullScreen: true })
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    OverlayLinkHost {
        id: host
        anchors.fill: parent
        messageArea: feedbackArea
        Item {
            id: page
            anchors.fill: parent
        }
    }

    Component {
        id: cartSheet
        Item {
            property var overlayRoute: null
            implicitHeight: cartView.implicitHeight
            NativeCart {
                id: cartView
                width: Math.min(parent.width, 1440)
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    FeedbackArea {
        id: feedbackArea
        z: 2000
    }
}
