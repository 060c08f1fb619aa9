import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira

// The bar at the top of the shell: logo, workspace switcher, drag area, theme toggle, notifications,
// account menu and caption buttons when wide; a menu button, title and notifications when narrow.
Rectangle {
    id: bar
    objectName: "appTopBar"
    property AppShellState shellState
    property bool ridira: false
    signal menuRequested()
    // The shell's workspace picker, kept in the address as switch-workspace.
    signal workspaceRequested()
    color: Theme.color.surface

    // Wide layout.
    Row {
        id: wideRow
        visible: shellState && shellState.wide
        anchors.fill: parent
        spacing: 0

        Item { width: 20; height: 1 }
        BrandLogo {
            width: 128
            anchors.verticalCenter: parent.verticalCenter
        }
        Item { width: 22; height: 1 }
        AbstractButton {
            id: switcher
            objectName: "workspaceSwitcher"
            anchors.verticalCenter: parent.verticalCenter
            height: 40
            width: Math.min(200, switcherText.implicitWidth + 40)
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: "Switch workspace"
            Accessible.onPressAction: switcher.clicked()
            onClicked: bar.workspaceRequested()
            background: Rectangle {
                radius: 10
                color: switcher.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
            }
            contentItem: Row {
                spacing: 4
                leftPadding: 8
                Text {
                    id: switcherText
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 160)
                    text: shellState ? shellState.workspaceName : ""
                    elide: Text.ElideRight
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "expand-more"
                    size: 18
                }
            }
        }
        WindowDragSpace {
            height: parent.height
            width: Math.max(0, bar.width - x - endRow.width)
        }
        Row {
            id: endRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            ShellIconButton {
                objectName: "themeToggle"
                anchors.verticalCenter: parent.verticalCenter
                iconName: Theme.dark ? "light-mode" : "dark-mode"
                tooltip: Theme.dark ? "Switch to light theme" : "Switch to dark theme"
                onClicked: shellState.toggleTheme()
            }
            ShellIconButton {
                anchors.verticalCenter: parent.verticalCenter
                iconName: "bell"
                tooltip: "Notifications"
                onClicked: shellState.go("/account/notifications")
            }
            AppActionMenu {
                id: accountMenu
                objectName: "accountMenu"
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                label: "Account menu"
                items: ["Profile", "Settings", "Help", "Logout"]
                icon: Component {
                    Rectangle {
                        width: 26
                        height: 26
                        radius: 13
                        color: Theme.color.primaryContainer
                        Text {
                            anchors.centerIn: parent
                            text: shellState ? shellState.avatarLetter : ""
                            color: Theme.color.onPrimaryContainer
                            font.pixelSize: 13
                            font.bold: true
                        }
                    }
                }
                onChosen: (item) => {
                    if (item === "Logout")
                        shellState.logout();
                    else
                        shellState.go("/account/" + item.toLowerCase());
                }
            }
            Item { width: 8; height: 1 }
            DesktopWindowControls {
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // Narrow layout.
    Item {
        visible: shellState && !shellState.wide
        anchors.fill: parent
        ShellIconButton {
            id: menuButton
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "menu"
            tooltip: "Open menu"
            onClicked: bar.menuRequested()
        }
        Text {
            objectName: "narrowTitle"
            anchors.left: menuButton.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: shellState ? shellState.narrowTitle : ""
            color: Theme.color.onSurface
            font.pixelSize: Theme.topBarTitleSize
            font.bold: true
        }
        ShellIconButton {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "bell"
            tooltip: "Notifications"
            onClicked: shellState.go("/account/notifications")
        }
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.bottom }
        height: 1
        color: Theme.color.outlineVariant
        z: 1
    }
}
