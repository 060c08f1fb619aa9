import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// A window with the account area's store or billing page, or a space's storage billing, over the
// sheet layer that the forms open in and the window's feedback area.
Item {
    id: root
    width: 1200
    height: 800
    property string view: "store" // store, billing or storage
    property string spaceId: "sp-1"
    readonly property alias host: host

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
            LiveAccountPage {
                anchors.fill: parent
                visible: root.view !== "storage"
                page: root.view === "storage" ? "" : root.view
            }
            PageContent {
                anchors.fill: parent
                visible: root.view === "storage"
                title: "Space billing"
                Loader {
                    width: parent ? parent.width : 0
                    height: item ? item.implicitHeight : 0
                    active: root.view === "storage"
                    sourceComponent: StorageBilling { spaceId: root.spaceId }
                }
            }
        }
    }

    FeedbackArea {
        id: feedbackArea
        z: 2000
    }
}
