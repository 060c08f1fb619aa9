import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The account area at /account/<page>: the frame with the page's title, and the view the page name
// names. The store, cart and invoices views are built afresh for every session generation and
// workspace, so no result of one account ever lands in another's view.
Item {
    id: accountPage
    objectName: "liveAccountPage"
    property string page

    AccountPageState {
        id: accountState
        page: accountPage.page
    }

    // Views of the area that live in files of their own, by page.
    readonly property var viewFiles: ({
        cart: "NativeCart.qml",
        invoices: "NativeInvoices.qml",
        workspaces: "WorkspaceCheckout.qml",
        imports: "WorkspaceImports.qml"
    })
    function viewComponent(content) {
        switch (content) {
        case "store": return storeView
        case "billing": return billingView
        case "profile": return profileView
        case "settings": return settingsView
        case "sessions": return sessionsView
        case "notifications": return notificationsView
        case "connections": return connectionsView
        case "help": return helpView
        case "unavailable": return unavailableView
        }
        return null
    }

    PageContent {
        id: frame
        anchors.fill: parent
        title: accountState.title
        subtitle: accountState.subtitle
        maxWidth: 1280
        pairCards: false

        // One view per identity: a new identity (another page, or for the store, cart and invoices
        // another session generation or workspace) builds the view afresh.
        Repeater {
            model: [accountState.view]
            Loader {
                objectName: "accountView"
                width: parent ? parent.width : 0
                readonly property string viewKey: modelData.key
                Component.onCompleted: {
                    var file = accountPage.viewFiles[modelData.content]
                    if (file !== undefined)
                        source = file
                    else
                        sourceComponent = accountPage.viewComponent(modelData.content)
                }
            }
        }
    }

    Component { id: storeView; NativeStore {} }
    Component { id: billingView; SubscriptionBilling {} }
    Component { id: profileView; AccountProfilePage { pageState: accountState } }
    Component { id: settingsView; AccountSettingsPage { pageState: accountState } }
    Component { id: sessionsView; AccountSessionsPage { pageState: accountState } }
    Component { id: notificationsView; AccountNotificationsPage { pageState: accountState } }
    Component { id: connectionsView; AccountConnectionsPage { pageState: accountState } }
    Component { id: helpView; LiveHelpCenter {} }
    Component {
        id: unavailableView
        Text {
            objectName: "accountUnavailable"
            text: "This page is not available for your account."
            wrapMode: Text.Wrap
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 16
            Accessible.name: text
        }
    }
}
