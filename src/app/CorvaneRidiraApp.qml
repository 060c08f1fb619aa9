import QtQuick
import CorvaneRidira
import QtQuick.Controls.Basic

// The root view. The router, the theme and the shell are set up by their own parts of the app;
// every window starts on the splash page.
ExternalLinkListener {
    id: root
    objectName: "corvaneRidiraApp"

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    DesktopAuthFrame {
        anchors.fill: parent
        active: AppContext.router ? AppContext.authFramePath(AppContext.router.path) : true

        // The page of the router's current route; a new page key gives a fresh page.
        Loader {
            id: routePage
            objectName: "routePage"
            anchors.fill: parent
            readonly property var router: AppContext.router
            readonly property string pageKey: router ? router.pageKey : ""
            onPageKeyChanged: if (router) setSource(router.page, router.pageProperties)
            Component.onCompleted: if (router) setSource(router.page, router.pageProperties)
        }
    }

    WindowResizeEdges {}
}
