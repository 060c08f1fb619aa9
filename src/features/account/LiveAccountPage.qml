import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The account area's pages by name. The store starts afresh for every sign-in and workspace, so no
// result of one account ever lands in another's store.
Item {
    id: accountPage
    objectName: "liveAccountPage"
    property string page

    AccountCommerce { id: commerce }
    readonly property string storeKey: commerce.generation + "/" + commerce.workspace
    onStoreKeyChanged: if (page === "store") { body.active = false; body.active = true }

    PageContent {
        anchors.fill: parent
        visible: accountPage.page === "store" || accountPage.page === "billing"
        title: accountPage.page === "store" ? "Store" : "Billing"
        Loader {
            id: body
            width: parent ? parent.width : 0
            height: item ? item.implicitHeight : 0
            active: accountPage.page === "store" || accountPage.page === "billing"
            sourceComponent: accountPage.page === "store" ? storeView : billingView
        }
    }
    Component { id: storeView; NativeStore {} }
    Component { id: billingView; SubscriptionBilling {} }

    Label {
        visible: accountPage.page !== "store" && accountPage.page !== "billing"
        anchors.centerIn: parent
        text: "Account"
        Accessible.name: text
    }
}
