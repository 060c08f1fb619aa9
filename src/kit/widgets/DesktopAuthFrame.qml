import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// A slim title bar (logo, drag strip, caption buttons) above the sign-in and splash pages, which
// have no top bar of their own. Inactive, or without a desktop window, it shows its content alone.
Item {
    id: frame
    property bool active: false
    default property alias content: holder.data
    readonly property bool showsTitleBar: active && AppContext.desktopWindow

    Rectangle {
        id: titleBar
        objectName: "authTitleBar"
        visible: frame.showsTitleBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 48 : 0
        color: Theme.color.surface
        Behavior on color {
            enabled: !Theme.reducedMotion
            ColorAnimation { duration: 200 }
        }

        WindowDragSpace {
            anchors.left: parent.left
            anchors.right: controls.left
            height: parent.height
            BrandLogo {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: 130
            }
        }

        DesktopWindowControls {
            id: controls
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        id: holder
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
