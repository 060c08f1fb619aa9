import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The sample account: profile, settings, notifications, and help for any other page name. Every
// change stays in the view-state store (or the preview state store); nothing is sent.
Item {
    id: accountPage
    objectName: "accountPage"
    property string page

    PreviewAccountState {
        id: accountState
    }

    // Links (or unlinks) a sign-in provider after a confirmation.
    function connection(provider, link) {
        return KitSheets.confirmAction(accountPage, (link ? "Connect " : "Disconnect ") + provider + "?",
                                       "This changes the sample account state only.").then(function (yes) {
            if (yes)
                accountState.setConnected(provider, link)
        })
    }

    Repeater {
        model: ["Google", "GitHub"]
        delegate: Item {
            id: providerLinks
            required property string modelData
            OverlayRestore {
                label: "Connect " + providerLinks.modelData + "?"
                handler: function () { return accountPage.connection(providerLinks.modelData, true) }
            }
            OverlayRestore {
                label: "Disconnect " + providerLinks.modelData + "?"
                handler: function () { return accountPage.connection(providerLinks.modelData, false) }
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: accountPage.page === "profile" ? profilePage
                       : accountPage.page === "settings" ? settingsPage
                       : accountPage.page === "notifications" ? notificationsPage
                       : helpPage
    }

    Component {
        id: profilePage
        PreviewAccountProfile { host: accountPage; account: accountState }
    }
    Component {
        id: settingsPage
        PreviewAccountSettings { host: accountPage; account: accountState }
    }
    Component {
        id: notificationsPage
        PreviewAccountNotifications { account: accountState }
    }
    Component {
        id: helpPage
        PreviewAccountHelp { host: accountPage; account: accountState }
    }
}
