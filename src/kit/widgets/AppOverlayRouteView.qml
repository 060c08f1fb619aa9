import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// One sheet on the window's sheet layer: the dimming barrier and the side panel or bottom sheet,
// both kept clear of the shell's rail and top bar on windows of 600 logical pixels and wider.
FocusScope {
    id: view
    objectName: "appOverlayRoute"
    property AppOverlayRoute route
    anchors.fill: parent

    readonly property bool sideLayout: width >= 600
    readonly property bool panelLayout: sideLayout || (route !== null && route.fullScreen)
    readonly property real boundsLeft: route ? route.boundsLeft(width) : 0
    readonly property real boundsTop: route ? route.boundsTop(width) : 0
    // 0 while closed, 1 while shown.
    property real progress: 0
    property bool dismissing: false
    readonly property int duration: route ? route.transitionDuration : 0
    readonly property Item presenter: presenterLoader.item

    WidgetPalette { id: colors }

    // The layer deletes the view when it has closed.
    signal closed()

    focus: true
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        if (route && !dismissing)
            route.userPop()
    }

    // The keyboard stays in the topmost open sheet: Tab past its last control comes back to its
    // first, Shift+Tab past its first goes to its last.
    property Item lastFocused: null
    function holds(item) {
        for (var it = item; it; it = it.parent)
            if (it === area)
                return true
        return false
    }
    // Assistive tools reach only the topmost sheet.
    readonly property bool topmost: isTop()
    function isTop() {
        var kids = view.parent ? view.parent.children : []
        for (var i = kids.length - 1; i >= 0; --i) {
            // A sibling being destroyed reads as null here.
            var k = kids[i]
            if (k && k.objectName === "appOverlayRoute" && k.visible && !k.dismissing)
                return k === view
        }
        return false
    }
    function edgeOfChain(from, forward) {
        var edge = from
        for (var i = 0; i < 1000; ++i) {
            var next = edge.nextItemInFocusChain(forward)
            if (!next || next === from || !holds(next))
                return edge
            edge = next
        }
        return edge
    }
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            var item = view.Window.activeFocusItem
            if (!item || view.dismissing)
                return
            if (view.holds(item)) {
                view.lastFocused = item
                return
            }
            if (!view.lastFocused || !view.isTop())
                return
            var from = view.lastFocused
            var first = view.edgeOfChain(from, false)
            var last = view.edgeOfChain(from, true)
            if (from === last)
                first.forceActiveFocus(Qt.TabFocusReason)
            else if (from === first)
                last.forceActiveFocus(Qt.BacktabFocusReason)
            else
                from.forceActiveFocus()
        }
    }

    // Called when the route has been popped or removed.
    function dismiss() {
        if (dismissing)
            return
        dismissing = true
        if (duration <= 0) {
            view.visible = false
            view.closed()
            return
        }
        hide.start()
    }

    NumberAnimation {
        id: show
        target: view
        property: "progress"
        to: 1
        duration: view.duration
        easing.type: Easing.OutCubic
    }
    SequentialAnimation {
        id: hide
        NumberAnimation {
            target: view
            property: "progress"
            to: 0
            duration: view.duration
            easing.type: Easing.OutCubic
        }
        ScriptAction { script: { view.visible = false; view.closed() } }
    }

    Component.onCompleted: {
        if (duration <= 0)
            progress = 1
        else
            show.start()
        forceActiveFocus()
        if (presenter)
            presenter.takeFocus()
    }

    AccessibleLayer {
        anchors.fill: parent
        covered: !view.topmost
        Accessible.ignored: !covered

        Rectangle {
            id: barrier
            objectName: "overlay-barrier"
            x: view.boundsLeft
            y: view.boundsTop
            width: view.width - x
            height: view.height - y
            color: colors.barrier
            opacity: view.progress
            // Kept out of the tree: the sheet's close button (and Escape) dismiss it for assistive
            // tools, which otherwise met a button the size of the window beside the sheet.
            Accessible.ignored: true
            Accessible.role: Accessible.Button
            Accessible.name: view.route ? view.route.barrierLabel : ""
            Accessible.onPressAction: if (view.route && view.route.dismissible) view.route.userPop()
            MouseArea {
                anchors.fill: parent
                // With a confirmDismiss a tap outside the sheet does nothing.
                onClicked: if (view.route && view.route.dismissible && !view.dismissing) view.route.userPop()
            }
        }

        Item {
            id: area
            objectName: "overlaySheetArea"
            x: view.boundsLeft
            y: view.boundsTop
            width: view.width - x
            height: view.height - y
            clip: true
            Accessible.role: Accessible.Dialog
            Accessible.name: view.route ? view.route.title : ""

            // A sheet opened from inside this one finds the same chrome and bounds.
            AppChromeScope {
                id: chrome
                anchors.fill: parent
                panelHeaderStore: view.route ? view.route.panelHeaderStore : null
                visible: view.route !== null && view.route.hasChromeScope
            }
            Item {
                id: plain
                anchors.fill: parent
                visible: !chrome.visible
            }

            Loader {
                id: presenterLoader
                parent: chrome.visible ? chrome : plain
                width: area.width
                height: area.height
                transform: Translate {
                    x: view.sideLayout ? (1 - view.progress) * area.width : 0
                    y: view.sideLayout ? 0 : (1 - view.progress) * area.height
                }
                sourceComponent: view.panelLayout ? offcanvas : bottomSheet
                onLoaded: if (view.activeFocus) item.takeFocus()
            }
        }
    }

    Component {
        id: offcanvas
        AppOffcanvas {
            route: view.route
            content: view.route ? view.route.content : null
        }
    }
    Component {
        id: bottomSheet
        AppBottomSheetView {
            route: view.route
            content: view.route ? view.route.content : null
        }
    }
}
