import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The current workspace's hosting subscription: what is active, the plans it can change to, a
// pending change and the renewal. Everything shown is the server's; changes count once verified.
Column {
    id: billing
    objectName: "subscriptionBilling"
    width: parent ? parent.width : 800
    spacing: 16

    AccountCommerce { id: commerce }
    NativeCheckout { id: checkout }
    readonly property string workspace: commerce.workspace
    readonly property string base: "/api/v1/workspaces/" + commerce.segment(workspace) + "/subscription"

    // The payload's workspace number, or a notice when this workspace cannot be sent as one.
    function withWorkspace(open) {
        if (!commerce.decimal(workspace)) {
            commerce.notice("This workspace cannot be billed from this app. Open billing on the website.")
            return
        }
        open(Number(workspace))
    }

    Text {
        visible: billing.workspace.length === 0
        objectName: "billingNoWorkspace"
        text: "Choose a workspace to manage billing."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 15
    }

    readonly property var reply: content.reply
    readonly property var plans: (Array.isArray(reply.plans) ? reply.plans : []).filter(function (p) {
        return p && typeof p === "object" && !Array.isArray(p)
    })
    readonly property var pending: reply.pendingChange && typeof reply.pendingChange === "object"
                                   && !Array.isArray(reply.pendingChange) ? reply.pendingChange : null

    BillingContent {
        id: content
        visible: billing.workspace.length > 0
        path: billing.workspace.length > 0 ? billing.base + "/change" : ""

        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Payments and subscription changes take effect after server verification."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
        SectionCard {
            width: parent.width
            title: "Active subscription"
            DataDetails { width: parent.width; data: billing.reply.active === undefined ? null : billing.reply.active }
        }
        KitButton {
            kind: "outlined"
            iconName: "refresh"
            text: "Refresh billing"
            onClicked: commerce.refresh(billing.base + "/change")
        }
        ResponsiveCards {
            width: parent.width
            minWidth: 360
            maxColumns: 2
            Repeater {
                model: billing.plans
                SectionCard {
                    id: planCard
                    objectName: "planCard"
                    property bool expanded: false
                    title: modelData.name ? String(modelData.name)
                         : modelData.planName ? String(modelData.planName) : "Hosting plan"
                    KitButton {
                        kind: "text"
                        iconName: "expand-more"
                        text: "Plan details"
                        Accessible.name: "Plan details of " + planCard.title
                        onClicked: planCard.expanded = !planCard.expanded
                    }
                    DataDetails {
                        visible: planCard.expanded
                        width: parent.width
                        data: modelData
                    }
                    KitButton {
                        text: "Select plan"
                        Accessible.name: "Select plan " + planCard.title
                        onClicked: billing.withWorkspace(function (n) {
                            checkout.open(billing, [
                                { key: "priceId", label: "Selected price",
                                  initial: modelData.priceId === undefined || modelData.priceId === null ? "" : String(modelData.priceId) },
                                { key: "acceptedRemediationWarning",
                                  label: "I have reviewed compatibility and remediation requirements", toggle: true },
                                commerce.providerField(billing.reply, false)
                            ], { kind: "subscription-change", workspaceId: n }, "Change subscription")
                        })
                    }
                }
            }
        }
        Column {
            visible: billing.pending !== null
            width: parent.width
            spacing: 12
            Text {
                text: "Pending change"
                font.pixelSize: 17
                font.bold: true
                color: Theme.color.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            DataDetails { width: parent.width; data: billing.pending }
            Flow {
                width: parent.width
                spacing: 12
                KitButton {
                    text: "Complete payment"
                    onClicked: billing.withWorkspace(function (n) {
                        checkout.open(billing, [commerce.providerField(billing.reply, true)], {
                            kind: "subscription-payment", workspaceId: n, changeId: billing.pending.id
                        }, "Pay pending subscription change")
                    })
                }
                ApiFormButton {
                    label: "Cancel pending change"
                    method: "DELETE"
                    path: billing.base + "/changes/" + commerce.segment(billing.pending ? String(billing.pending.id) : "")
                    fields: [{ key: "reason", label: "Reason", required: false }]
                }
            }
        }
        ApiFormButton {
            label: "Subscription renewal"
            path: billing.base + "/cancellation"
            fields: [
                { key: "cancelAtPeriodEnd", label: "Cancel at the end of the paid term", toggle: true },
                { key: "reason", label: "Reason", required: false }
            ]
        }
    }
}
