import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// Placed by the root view around everything the router shows: it shows its children unchanged and
// holds the window's one sheet layer above them.
Item {
    id: host
    objectName: "overlayLinkHost"
    // The router whose address keeps the sheets; without one sheets still open but are not kept.
    property QtObject router: null
    // An object with showMessage(text, durationMs): the window's message area.
    property QtObject messageArea: null
    default property alias content: contentLayer.data
    readonly property alias sheetLayer: sheetLayer
    readonly property alias hostState: hostState

    // A sheet is modal: while one is open assistive tools reach only it, not what lies beneath.
    AccessibleLayer {
        id: contentLayer
        anchors.fill: parent
        covered: hostState.sheetCount > 0
        Accessible.ignored: !covered
    }
    Item {
        id: sheetLayer
        objectName: "sheetLayer"
        anchors.fill: parent
        z: 1000
    }
    OverlayLinkHostState {
        id: hostState
        router: host.router
        layer: sheetLayer
        content: contentLayer
        messageArea: host.messageArea
        routeView: Component {
            AppOverlayRouteView {}
        }
    }
}
