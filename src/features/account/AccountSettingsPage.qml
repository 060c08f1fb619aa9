import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The settings page: the theme, and the account's other places with the closed-app backup switch.
Column {
    id: settings
    objectName: "accountSettings"
    property AccountPageState pageState
    width: parent ? parent.width : 800
    spacing: 0

    SectionCard {
        width: parent.width
        title: "Appearance"
        StoreDropDown {
            objectName: "themeChoice"
            width: Math.min(parent.width, 360)
            label: "Theme"
            entries: [
                { value: "system", text: "System" },
                { value: "light", text: "Light" },
                { value: "dark", text: "Dark" }
            ]
            current: settings.pageState.theme
            onChosen: (value) => settings.pageState.chooseTheme(value)
        }
    }

    SectionCard {
        width: parent.width
        title: "Workspace and account"
        Column {
            width: parent.width
            spacing: 2
            AccountRow {
                iconName: "cart"
                title: "Store"
                pressable: true
                onActivated: ViewLinks.go("/account/store")
            }
            AccountRow {
                iconName: "receipt"
                title: "Orders & invoices"
                pressable: true
                onActivated: ViewLinks.go("/account/invoices")
            }
            AccountRow {
                iconName: "workspaces"
                title: "Create or resume workspace"
                pressable: true
                onActivated: ViewLinks.go("/account/workspaces")
            }
            DesktopBackupSetting {
                width: parent.width
            }
            AccountRow {
                iconName: "billing"
                title: "Billing and subscription"
                pressable: true
                onActivated: ViewLinks.go("/account/billing")
            }
            AccountRow {
                iconName: "download"
                title: "Import from another host"
                pressable: true
                onActivated: ViewLinks.go("/account/imports")
            }
            AccountRow {
                iconName: "computer"
                title: "Active devices"
                pressable: true
                onActivated: ViewLinks.go("/account/sessions")
            }
            AccountRow {
                iconName: "link"
                title: "Connected accounts"
                pressable: true
                onActivated: ViewLinks.go("/account/connections")
            }
        }
    }
}
