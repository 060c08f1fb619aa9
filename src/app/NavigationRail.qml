import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira
import CorvaneRidira.Emails

// The 80-wide rail of wide windows: three destinations, then the buttons.
Rectangle {
    id: rail
    property AppShellState shellState
    signal cartRequested()
    readonly property bool mailPage: !!shellState && shellState.path.startsWith("/emails")
    readonly property bool mailControls: mailPage && shellState.liveMode
    color: Theme.color.surface

    component RailItem: AbstractButton {
        id: item
        property string iconName
        property string key
        readonly property bool selected: rail.shellState && rail.shellState.railSelection === key
        width: 80
        height: 64
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: item.clicked()
        ToolTip.visible: hovered
        ToolTip.text: text
        ToolTip.delay: 700
        hoverEnabled: true
        background: Item {}
        contentItem: Column {
            spacing: 4
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 52
                height: 30
                radius: 15
                color: item.selected ? Theme.color.primaryContainer : item.hovered
                       ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
                AppIcon {
                    anchors.centerIn: parent
                    name: item.iconName
                    size: 22
                    color: item.selected ? Theme.color.onPrimaryContainer : Theme.color.onSurfaceVariant
                }
            }
            Text {
                width: 76
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: item.text
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: item.selected ? Theme.color.onSurface : Theme.color.onSurfaceVariant
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        spacing: 6
        RailItem { objectName: "railFiles"; text: "File Manager"; iconName: "folder"; key: "files"; onClicked: shellState.go("/files") }
        RailItem { objectName: "railEmails"; text: "Emails"; iconName: "mail"; key: "emails"; onClicked: shellState.go("/emails") }
        RailItem { objectName: "railRidira"; text: "Ridira"; iconName: "rocket"; key: "ridira"; onClicked: shellState.go("/ridira/apps") }
    }

    Column {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        ShellIconButton {
            objectName: "global-cart-button"
            visible: shellState && shellState.liveMode
            iconName: "cart"
            tooltip: "Your cart"
            onClicked: rail.cartRequested()
        }
        ShellIconButton {
            objectName: "railContacts"
            visible: rail.mailControls
            enabled: shellState && shellState.hasMailbox
            iconName: "contacts"
            tooltip: "Contacts"
            onClicked: mailEntry.triggerContacts()
        }
        MailboxSelector {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: rail.mailPage
            entry: mailEntry
        }
        ShellIconButton {
            objectName: "railBackups"
            iconName: "backup"
            tooltip: "Backups"
            selected: shellState && shellState.railSelection === "backups"
            onClicked: shellState.go("/backups")
        }
        ShellIconButton {
            iconName: "settings"
            tooltip: "Settings"
            onClicked: shellState.go("/account/settings")
        }
    }

    // The contacts sheet and the mailbox picker, kept in the address while mail pages show.
    MailContactsEntry { id: mailEntry; registered: rail.mailPage && rail.visible }

    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
        width: 1
        color: Theme.color.outlineVariant
    }
}
