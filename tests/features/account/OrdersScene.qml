import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// A window with the orders view or the package checkout, each loaded by its file name as the
// account page loads it, over the sheet layer and the window's feedback area.
Item {
    id: root
    width: 1200
    height: 800
    property string view: "none" // invoices or workspaces
    readonly property alias host: host

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }
    OverlayLinkHost {
        id: host
        anchors.fill: parent
        messageArea: feedbackArea
        PageContent {
            anchors.fill: parent
            visible: root.view !== "none"
            title: root.view === "invoices" ? "Orders & invoices" : "Workspaces"
            Loader {
                width: parent ? parent.width : 0
                height: item ? item.implicitHeight : 0
                source: root.view === "invoices" ? "qrc:/CorvaneRidira/Account/NativeInvoices.qml"
                      : root.view === "workspaces" ? "qrc:/CorvaneRidira/Account/WorkspaceCheckout.qml" : ""
            }
        }
    }
    FeedbackArea {
        id: feedbackArea
        z: 2000
    }
}
