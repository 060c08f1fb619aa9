import QtQuick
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

    SplashPage {
        anchors.fill: parent
    }
}
