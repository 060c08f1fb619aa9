import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// A window with the imports page as the account page loads it (by file name, no properties set),
// over the sheet layer that its forms open in and the window's feedback area.
Item {
    id: root
    width: 1200
    height: 900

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
            title: "Imports"
            Loader {
                width: parent ? parent.width : 0
                height: item ? item.implicitHeight : 0
                source: "qrc:/CorvaneRidira/Account/WorkspaceImports.qml"
            }
        }
    }

    FeedbackArea {
        id: feedbackArea
        z: 2000
    }
}
