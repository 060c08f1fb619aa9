import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira

// The frame around every signed-in page: top bar with rail on wide windows, bottom bar and drawer on
// narrow ones, a bare "Email" bar in a mail window, and the resource chips on deploy pages. Sheets
// opened inside keep clear of the rail and the top bar; a mail window has neither, so there the
// scope gives them no insets.
AppChromeScope {
    id: shell
    objectName: "appShell"
    property url page
    property var pageProperties: ({})
    active: !shellState.mailWindow
    panelHeaderStore: shellState.panelHeaderStore

    AppShellState {
        id: shellState
        width: shell.width
    }

    Connections {
        target: shellState
        function onNotice(text) { Feedback.show(text) }
    }

    // Mail window: a title bar whose title is a drag area, and the page. The bars a window does not
    // show are not built: a signed-in start builds only what its first page shows.
    Loader {
        id: mailBar
        active: shellState.mailWindow
        visible: active
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: active ? 56 : 0
        sourceComponent: Rectangle {
            objectName: "mailWindowBar"
            color: Theme.color.surface
            WindowDragSpace {
                anchors { left: parent.left; right: mailControls.left; top: parent.top; bottom: parent.bottom }
                Text {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Email"
                    color: Theme.color.onSurface
                    font.pixelSize: Theme.topBarTitleSize
                    font.bold: true
                }
            }
            DesktopWindowControls {
                id: mailControls
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            }
        }
    }

    AppTopBar {
        id: topBar
        visible: !shellState.mailWindow
        shellState: shellState
        ridira: shellState.deploy
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: visible ? 56 : 0
        onMenuRequested: drawer.open()
        onWorkspaceRequested: shell.switchWorkspace(false)
    }

    NavigationRail {
        id: rail
        objectName: "navigation-sidebar"
        visible: !shellState.mailWindow && shellState.wide
        shellState: shellState
        anchors { left: parent.left; top: topBar.bottom; bottom: parent.bottom }
        width: visible ? 80 : 0
        onCartRequested: shell.showCart()
    }

    Loader {
        id: bottomBar
        // Named apart: inside the bar's own declaration "shellState" is the bar's property.
        readonly property AppShellState shellModel: shellState
        active: !shellState.mailWindow && !shellState.wide
        visible: active
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: active ? Theme.bottomBarHeight : 0
        sourceComponent: BottomNavigationBar {
            shellState: bottomBar.shellModel
            onMoreRequested: drawer.open()
        }
    }

    MobileNavigationDrawer {
        id: drawer
        shellState: shellState
        height: shell.height
        onCartRequested: shell.showCart()
        onWorkspaceRequested: shell.switchWorkspace(true)
    }

    Item {
        id: content
        anchors {
            left: rail.right
            right: parent.right
            top: shellState.mailWindow ? mailBar.bottom : topBar.bottom
            bottom: bottomBar.top
        }

        // Deploy pages: the four resource chips above the page.
        Loader {
            id: deployBar
            active: shellState.deploy && !shellState.mailWindow
            visible: active
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: active ? 54 : 0
            sourceComponent: Rectangle {
                color: Theme.color.pageBackground
                Flickable {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    contentWidth: chipRow.width
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Row {
                        id: chipRow
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter
                        ShellIconButton {
                            visible: shellState.wide
                            iconName: "arrow-back"
                            tooltip: "Back to Emails"
                            onClicked: shellState.go("/emails")
                        }
                        Repeater {
                            model: [["Apps", "/ridira/apps"], ["DBs", "/ridira/dbs"], ["Spaces", "/ridira/spaces"],
                                    ["Domains", "/ridira/domains"]]
                            delegate: AbstractButton {
                                id: chip
                                readonly property bool selected: shellState.selectedChip === modelData[1]
                                objectName: "chip-" + modelData[0]
                                height: 34
                                width: chipText.implicitWidth + 28
                                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData[0]
                                Accessible.onPressAction: chip.clicked()
                                onClicked: shellState.go(modelData[1])
                                background: Rectangle {
                                    radius: 17
                                    color: chip.selected ? Theme.color.primaryContainer : Theme.color.surface
                                    border.width: 1
                                    border.color: chip.selected ? Theme.color.primaryContainer : Theme.color.outlineVariant
                                }
                                contentItem: Text {
                                    id: chipText
                                    text: modelData[0]
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    color: chip.selected ? Theme.color.onPrimaryContainer : Theme.color.onSurface
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }
            }
        }

        Item {
            anchors { left: parent.left; right: parent.right; top: deployBar.bottom; bottom: parent.bottom }

            // The page, fresh for another workspace or path; preview pages (not the account pages)
            // show the chosen interface state.
            PreviewGate {
                anchors.fill: parent
                gating: !shellState.liveMode && AppContext.router !== null
                        && !AppContext.router.path.startsWith("/account")
                Loader {
                    id: pageLoader
                    objectName: "shellPage"
                    anchors.fill: parent
                    active: shellState.status === "page"
                    readonly property string key: shellState.pageKey
                    onKeyChanged: if (active) setSource(AppContext.router.page, AppContext.router.pageProperties)
                    onActiveChanged: if (active) setSource(AppContext.router.page, AppContext.router.pageProperties)
                    Component.onCompleted: if (active) setSource(AppContext.router.page, AppContext.router.pageProperties)
                }
            }

            BusyIndicator {
                anchors.centerIn: parent
                visible: shellState.status === "switching"
                running: visible
            }

            Column {
                objectName: "unknownWorkspace"
                anchors.centerIn: parent
                visible: shellState.status === "unknownWorkspace"
                spacing: 12
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Workspace access unavailable."
                    color: Theme.color.onSurface
                    font.pixelSize: 16
                }
                ShellTextButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Open available workspace"
                    onClicked: shellState.openAvailableWorkspace()
                }
            }
        }
    }

    // The cart sheet, reopened from the address under "native-cart" (outside mail windows). The cart
    // is a live view: preview mode has none, so a link naming it opens nothing there.
    function openCart() {
        return AppBottomSheet.show(shell, cartSheet.component(), "Your cart", { linkId: "native-cart", width: "full", fullScreen: true });
    }
    // The presses of the rail and the drawer: once at a time, over the current page.
    function showCart() { shell.openCart() }
    Loader {
        active: !shellState.mailWindow && shellState.liveMode
        sourceComponent: OverlayRestore {
            label: "native-cart"
            rawId: true
            handler: function (args) { return shell.openCart(); }
        }
    }

    // The workspace picker of the top bar and the drawer, reopened from the address under
    // "switch-workspace". Its context is the shell, so the sheet host is always found.
    function pickWorkspace() {
        var options = shellState.workspaceOptions.map(function (o) {
            return shellState.liveMode ? SearchableSelect.option(o.id, { label: o.label, icon: "workspaces" })
                                       : SearchableSelect.option(o.id);
        });
        var ridira = shell.pickerFromDrawer ? false : shellState.deploy;
        shell.pickerFromDrawer = false;
        return SearchableSelect.show(shell, options, "Switch workspace",
                                     { selected: [shellState.currentWorkspace], linkId: "switch-workspace" })
            .then(function (ids) {
                if (ids && ids.length > 0)
                    shellState.chooseWorkspace(ids[0], ridira);
            });
    }
    // The drawer's choice always lands on /emails; the top bar's on /ridira/apps from a deploy page.
    property bool pickerFromDrawer: false
    function switchWorkspace(fromDrawer) {
        if (!workspaceAction.item)
            return;
        pickerFromDrawer = fromDrawer === true;
        workspaceAction.item.trigger();
    }
    Loader {
        id: workspaceAction
        active: !shellState.mailWindow
        sourceComponent: OverlayAction {
            label: "Switch workspace"
            linkId: "switch-workspace"
            handler: function () { return shell.pickWorkspace(); }
        }
    }
    // The cart's files load when it first opens.
    LazyComponent {
        id: cartSheet
        source: Qt.resolvedUrl("ShellCartSheet.qml")
    }
}
