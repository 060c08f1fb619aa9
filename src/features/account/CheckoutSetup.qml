import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Account

// One checkout as the service reports it, with what its state offers: the payment in the browser
// (through the checked hand-over) while it awaits payment, the set-up of the new workspace once paid.
// "Refresh verified status" reads it again; nothing is polled.
Column {
    id: setup
    objectName: "checkoutSetup"
    property int checkoutId: 0
    width: parent ? parent.width : 800
    spacing: 16

    WorkspaceCheckoutTools { id: tools }
    BillingTools { id: billing }
    NativeCheckout { id: checkout }

    readonly property string path: "/api/v1/checkouts/" + checkoutId
    readonly property var record: part.reply
    readonly property string status: record.status === undefined || record.status === null ? "" : String(record.status)
    readonly property bool awaitingPayment: status === "awaiting_payment" || status === "payment_failed"
                                            || status === "payment_pending"
    readonly property bool firstWorkspace: record.isFirstWorkspace === true
    readonly property var defaults: record.profileDefaults && typeof record.profileDefaults === "object"
                                    && !Array.isArray(record.profileDefaults) ? record.profileDefaults : ({})
    function text(v) { return v === undefined || v === null ? "" : String(v) }

    function pay() {
        return checkout.open(setup, [
            billing.providerField({ paymentProviders: providers.data }, true),
            { key: "customerName", label: "Billing name", initial: setup.text(setup.defaults.displayName) },
            { key: "customerEmail", label: "Billing email", initial: setup.text(setup.defaults.email) }
        ], { kind: "checkout", checkoutId: setup.checkoutId }, "Pay for workspace")
    }
    function setupFields() {
        var f = [{ key: "name", label: "Workspace name" }]
        if (setup.firstWorkspace) {
            f.push({ key: "personalName", label: "Your display name", initial: setup.text(setup.defaults.displayName) })
            f.push({ key: "personalEmail", label: "Your email", initial: setup.text(setup.defaults.email) })
        }
        f.push({ key: "type", label: "Workspace type", initial: "personal",
                 options: [["personal", "Personal"], ["organisation", "Organisation"]] })
        f.push({ key: "organisationName", label: "Organisation name (for organisation workspaces)", required: false })
        f.push({ key: "displayName", label: "Billing name", initial: setup.text(setup.defaults.displayName) })
        f.push({ key: "contactEmail", label: "Billing email", initial: setup.text(setup.defaults.email) })
        var address = ["addressLine1", "city", "region", "postalCode", "countryCode"]
        for (var i = 0; i < address.length; ++i)
            f.push({ key: address[i], label: Kit.readable(address[i]) })
        f.push({ key: "gstin", label: "GSTIN (optional)", required: false })
        f.push({ key: "billingTimezone", label: "Billing timezone", initial: "Asia/Kolkata" })
        return f
    }

    CheckoutLoaded {
        id: part
        path: setup.checkoutId > 0 ? setup.path : ""
        SectionCard {
            width: parent.width
            title: "Checkout " + setup.checkoutId
            DataDetails {
                objectName: "checkoutRecord"
                width: parent.width
                data: part.ready ? part.reply : null
            }
        }
        KitButton {
            objectName: "refreshCheckout"
            kind: "text"
            iconName: "refresh"
            text: "Refresh verified status"
            onClicked: billing.refresh(setup.path)
        }
        CheckoutLoaded {
            id: providers
            visible: setup.awaitingPayment
            path: setup.awaitingPayment ? "/api/v1/payments/providers" : ""
            KitButton {
                objectName: "completePayment"
                kind: "outlined"
                text: "Complete payment"
                onClicked: setup.pay()
            }
        }
        ApiFormButton {
            objectName: "configureWorkspace"
            visible: setup.status === "workspace_setup_pending"
            label: "Configure workspace"
            path: setup.path
            fields: setup.setupFields()
            bodyTransform: function (values) { return tools.setupBody(values, setup.firstWorkspace) }
            onSaved: tools.reloadIdentity()
        }
    }
}
