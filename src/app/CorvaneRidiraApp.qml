import QtQuick
import CorvaneRidira
import QtQuick.Controls.Basic

// The root view. The router, the theme and the shell are set up by their own parts of the app;
// every window starts on the splash page.
Item {
    id: root
    objectName: "corvaneRidiraApp"

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    DesktopAuthFrame {
        anchors.fill: parent
        active: true
        SplashPage {
            anchors.fill: parent
        }
    }

    WindowResizeEdges {}
}
