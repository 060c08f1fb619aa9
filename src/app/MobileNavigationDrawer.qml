import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira

// The navigation drawer of narrow windows.
Drawer {
    id: drawer
    property AppShellState shellState
    // The shell opens these over the current page: the drawer's own content is outside the sheet host.
    signal cartRequested()
    signal workspaceRequested()
    width: Math.min(320, parent ? parent.width * 0.85 : 320)
    edge: Qt.LeftEdge
    background: Rectangle { color: Theme.color.surface }

    component Entry: ItemDelegate {
        id: entry
        property string iconName
        width: drawer.width
        height: 48
        Accessible.name: text
        Accessible.onPressAction: entry.clicked()
        contentItem: Row {
            spacing: 16
            leftPadding: 8
            AppIcon { anchors.verticalCenter: parent.verticalCenter; name: entry.iconName; size: 22; color: Theme.color.onSurfaceVariant }
            Text { anchors.verticalCenter: parent.verticalCenter; text: entry.text; color: Theme.color.onSurface; font.pixelSize: 15 }
        }
        background: Rectangle { color: entry.hovered ? Theme.color.surfaceContainerLow : "transparent" }
    }

    function goTo(path) {
        close();
        shellState.go(path);
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: drawer.width
            Item {
                width: parent.width
                height: 72
                Column {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    Text { text: shellState ? shellState.profileName : ""; color: Theme.color.onSurface; font.pixelSize: 16; font.bold: true }
                    Text { text: "Profile and account"; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                }
                AbstractButton {
                    id: profileTile
                    anchors.fill: parent
                    Accessible.role: Accessible.Button
                    Accessible.name: "Profile and account"
                    Accessible.onPressAction: profileTile.clicked()
                    background: Item {}
                    onClicked: drawer.goTo("/account/profile")
                }
                ShellIconButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "close"
                    tooltip: "Close menu"
                    onClicked: drawer.close()
                }
            }
            Item {
                width: parent.width
                height: 60
                Column {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    Text { text: shellState ? shellState.workspaceName : ""; color: Theme.color.onSurface; font.pixelSize: 15; font.weight: Font.DemiBold }
                    Text { text: "Switch workspace"; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                }
                AbstractButton {
                    id: workspaceTile
                    objectName: "drawerWorkspaceTile"
                    anchors.fill: parent
                    Accessible.role: Accessible.Button
                    Accessible.name: "Switch workspace"
                    Accessible.onPressAction: workspaceTile.clicked()
                    background: Item {}
                    onClicked: {
                        drawer.close();
                        drawer.workspaceRequested();
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
            Entry {
                objectName: "drawerCart"
                visible: shellState && shellState.liveMode
                text: "Your cart"
                iconName: "cart"
                onClicked: { drawer.close(); drawer.cartRequested() }
            }
            Entry { text: "Files"; iconName: "folder"; onClicked: drawer.goTo("/files") }
            Entry { text: "Email"; iconName: "mail"; onClicked: drawer.goTo("/emails") }
            Entry { text: "Ridira"; iconName: "rocket"; onClicked: drawer.goTo("/ridira/apps") }
            Entry { text: "Backups"; iconName: "backup"; onClicked: drawer.goTo("/backups") }
            Entry { text: "Billing"; iconName: "billing"; onClicked: drawer.goTo("/account/billing") }
            Entry { text: "Help"; iconName: "help"; onClicked: drawer.goTo("/account/help") }
            Entry { text: "Settings"; iconName: "settings"; onClicked: drawer.goTo("/account/settings") }
            Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
            Entry { text: "Switch theme"; iconName: "palette"; onClicked: shellState.toggleTheme() }
            Entry { text: "Sign out"; iconName: "logout"; onClicked: shellState.logout() }
        }
    }
}
