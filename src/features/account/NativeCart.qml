import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The account-wide cart: every item of every workspace, the current workspace's items priced, and the
// order summary that reviews, pays and checks the payment. Side by side from 820 px, else stacked.
Column {
    id: cart
    objectName: "nativeCart"
    width: parent ? parent.width : 900
    spacing: 16
    readonly property alias cartState: shop
    readonly property bool wide: width >= 820

    NativeCartState { id: shop }

    function editBilling() {
        var fields = shop.billingFields()
        KitSheets.apiForm(cart, fields, "/api/v1/native/commerce", "Billing details", {
            allowedParentDrawers: ["native-cart"],
            bodyTransform: function (values) {
                var made = shop.billingBody(values)
                if (made.error) {
                    var refusal = new Error(made.error)
                    refusal.status = 0
                    throw refusal
                }
                return made.body
            }
        }).then(function () {
            try { shop.billingClosed() } catch (gone) {}
        })
    }

    KitProgressBar {
        objectName: "cartProgress"
        visible: shop.loading
        width: parent.width
        indeterminate: true
        Accessible.name: "Loading cart"
    }

    Text {
        objectName: "cartPageError"
        visible: shop.pageError.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: shop.pageError
        color: Theme.color.error
        font.pixelSize: 14
        Accessible.name: text
    }

    Text {
        objectName: "cartHeading"
        width: parent.width
        text: shop.heading
        color: Theme.color.onSurface
        font.pixelSize: 22
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    EmptyState {
        visible: shop.itemCount === 0 && !shop.loading
        width: parent.width
        title: "Your cart is empty"
        subtitle: "Choose something from the Store to get started."
        iconName: "cart"
    }

    Item {
        id: body
        visible: shop.itemCount > 0
        width: parent.width
        readonly property real listWidth: cart.wide ? (width - 24) * 3 / 5 : width
        height: cart.wide ? Math.max(list.implicitHeight, summary.implicitHeight)
                          : list.implicitHeight + 24 + summary.implicitHeight

        Column {
            id: list
            width: body.listWidth
            spacing: 12
            Repeater {
                model: shop.items
                CartItemCard {
                    item: modelData
                    busy: shop.busy
                    loading: shop.loading
                    pending: shop.batchId.length > 0
                    onRemoveRequested: function (id) { shop.remove(id) }
                    onAssignRequested: function (id) { shop.assignWorkspace(id) }
                    onDestinationChosen: function (id, destination) { shop.chooseDestination(id, destination) }
                }
            }
        }

        SectionCard {
            id: summary
            objectName: "orderSummary"
            x: cart.wide ? body.listWidth + 24 : 0
            y: cart.wide ? 0 : list.implicitHeight + 24
            width: cart.wide ? body.width - body.listWidth - 24 : body.width
            title: "Order summary"

            StoreDropDown {
                visible: shop.accounts.length >= 2
                objectName: "cartBillTo"
                label: "Bill to"
                entries: shop.accounts
                current: shop.billingAccountId.length > 0 ? shop.billingAccountId : undefined
                enabled: !shop.busy && !shop.quoted
                onChosen: function (value) { shop.chooseBillingAccount(value) }
            }
            Text {
                visible: shop.accounts.length === 1
                objectName: "cartBillingAccount"
                width: parent.width
                wrapMode: Text.Wrap
                text: shop.accounts.length === 1 ? shop.accounts[0].text : ""
                color: Theme.color.onSurface
                font.pixelSize: 15
                Accessible.name: text
            }
            KitButton {
                objectName: "cartBillingDetails"
                kind: "outlined"
                iconName: "edit"
                text: shop.billingButtonText
                enabled: !shop.busy && !shop.quoted
                onClicked: cart.editBilling()
            }
            Text {
                visible: shop.lifetimeMix
                width: parent.width
                wrapMode: Text.Wrap
                text: "Lifetime storage has a separate refund policy. Finish it separately from recurring add-ons."
                color: Theme.color.error
                font.pixelSize: 14
            }
            Text {
                visible: !shop.loading && shop.accounts.length === 0
                objectName: "cartNoBillingAccount"
                width: parent.width
                wrapMode: Text.Wrap
                text: "Add your billing details in CV Billing before purchasing."
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
            Text {
                visible: shop.summaryError.length > 0
                objectName: "cartSummaryError"
                width: parent.width
                wrapMode: Text.Wrap
                text: shop.summaryError
                color: Theme.color.error
                font.pixelSize: 14
            }
            CartAmount { objectName: "cartSubtotal"; label: "Subtotal"; amount: shop.subtotalText }
            CartAmount { objectName: "cartTax"; label: "Tax"; amount: shop.taxText }
            CartAmount { objectName: "cartTotal"; label: "Total"; amount: shop.totalText; strong: true }
            Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }

            Repeater {
                model: shop.documents
                Column {
                    width: parent.width
                    spacing: 2
                    CartCheck {
                        objectName: "cartDocument"
                        text: modelData.title
                        checked: modelData.accepted
                        enabled: !shop.busy && !shop.quoted
                        onToggled: function (on) { shop.setDocumentAccepted(modelData.id, on) }
                    }
                    KitButton {
                        kind: "text"
                        iconName: "open-in-new"
                        text: "Read terms"
                        Accessible.name: "Read terms: " + modelData.title
                        onClicked: shop.readTerms(modelData.slug)
                    }
                }
            }
            CartCheck {
                objectName: "cartAgree"
                text: "I agree to the quoted price and any recurring billing shown in the purchase terms."
                checked: shop.termsAgreed
                enabled: !shop.busy && !shop.quoted
                onToggled: function (on) { shop.termsAgreed = on }
            }
            CartCheck {
                objectName: "cartWallet"
                toggleSwitch: true
                text: "Use wallet"
                checked: shop.useWallet
                enabled: !shop.busy && !shop.quoted
                onToggled: function (on) { shop.useWallet = on }
            }
            CartAmount { visible: shop.quoted; objectName: "cartFromWallet"; label: "From wallet"; amount: shop.walletText }
            CartAmount { visible: shop.quoted; objectName: "cartOnline"; label: "To pay online"; amount: shop.gatewayText; strong: true }

            KitButton {
                objectName: "cartMain"
                width: parent.width
                iconName: shop.paymentState === "pending" ? "refresh" : "billing"
                text: shop.mainLabel
                enabled: shop.mainEnabled
                onClicked: shop.runMain()
            }
            KitButton {
                objectName: "cartCheckStatus"
                kind: "text"
                iconName: "refresh"
                text: "Check payment status"
                enabled: !shop.busy
                onClicked: shop.refreshPayment()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Items leave the cart only after payment and activation are verified."
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 13
            }
        }
    }
}
