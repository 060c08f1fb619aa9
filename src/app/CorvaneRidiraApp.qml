import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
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

    // Every page sits in the sign-in frame, whose title bar shows on /login and /splash only; the
    // window's one sheet layer sits inside it, so a sheet on /login leaves the caption buttons free.
    DesktopAuthFrame {
        anchors.fill: parent
        active: AppContext.router ? AppContext.authFramePath(AppContext.router.path) : true

        // The stack of open sheets lives in the address.
        OverlayLinkHost {
            anchors.fill: parent
            router: AppContext.router
            messageArea: windowNotice

            // The page of the router's current route; a new page key gives a fresh page.
            Loader {
                id: routePage
                objectName: "routePage"
                anchors.fill: parent
                readonly property var router: AppContext.router
                readonly property string pageKey: router ? router.pageKey : ""
                // Shell routes sit inside the shell, which keys the page by workspace and path itself.
                function show() {
                    if (!router)
                        return;
                    if (router.shellRoute)
                        setSource("qrc:/CorvaneRidira/AppShell.qml", {page: router.page, pageProperties: router.pageProperties});
                    else
                        setSource(router.page, router.pageProperties);
                }
                readonly property bool inShell: router ? router.shellRoute : false
                onInShellChanged: show()
                onPageKeyChanged: if (!inShell) show(); else if (item) { item.page = router.page; item.pageProperties = router.pageProperties }
                Component.onCompleted: show()
            }
        }
    }

    // feedback: one short notice at a time at the foot of the window, clear of the bottom bar.
    FeedbackArea {
        id: windowNotice
        z: 2000
        bottomInset: root.width < 600 ? Theme.bottomBarHeight + 16 : 24
    }

    WindowResizeEdges {}
}
