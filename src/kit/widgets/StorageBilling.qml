import QtQuick
import CorvaneRidira.Kit

// One storage space's usage, allocations and pending allocation orders, with its billing actions.
Column {
    id: billing
    objectName: "storageBilling"
    property string spaceId
    width: parent ? parent.width : 640
    spacing: 16

    BillingTools { id: commerce }
    NativeCheckout { id: checkout }
    readonly property string path: "/api/v1/storage/spaces/" + commerce.segment(spaceId) + "/billing"
    readonly property var classes: [["general", "General"], ["media", "Media"], ["combined", "Combined"]]
    readonly property var reply: content.reply
    readonly property bool canManage: reply.canManage === true
    // Orders whose id can be sent as the number the payment needs.
    readonly property var orders: (Array.isArray(reply.pendingChanges) ? reply.pendingChanges : []).filter(function (c) {
        return c && typeof c === "object" && c.billingOrderPublicId !== undefined && c.billingOrderPublicId !== null
            && commerce.decimal(String(c.billingOrderPublicId))
    })

    BillingContent {
        id: content
        path: billing.path

        StorageUsageSummary { width: parent.width; reply: billing.reply }
        Flow {
            width: parent.width
            spacing: 12
            KitButton {
                kind: "outlined"
                iconName: "refresh"
                text: "Refresh billing"
                onClicked: commerce.refresh(billing.path)
            }
            KitButton {
                visible: billing.canManage
                kind: "outlined"
                text: "Change allocation"
                onClicked: checkout.open(billing, [
                    { key: "allocatedGb", label: "Allocated GiB", number: true },
                    { key: "termMonths", label: "Term in months", number: true, required: false },
                    { key: "storageClass", label: "Storage class", initial: "general", options: billing.classes },
                    commerce.providerField(billing.reply, true)
                ], { kind: "storage-allocation", spaceId: billing.spaceId }, "Change storage allocation")
            }
            Repeater {
                model: billing.canManage ? billing.orders : []
                KitButton {
                    kind: "outlined"
                    text: "Pay order " + modelData.billingOrderPublicId
                    onClicked: checkout.open(billing, [commerce.providerField(billing.reply, true)], {
                        kind: "storage-payment", spaceId: billing.spaceId,
                        orderId: Number(String(modelData.billingOrderPublicId))
                    }, "Pay storage allocation")
                }
            }
            ApiFormButton {
                visible: billing.canManage
                label: "Storage renewal"
                path: "/api/v1/storage/spaces/" + commerce.segment(billing.spaceId) + "/term"
                fields: [
                    { key: "action", label: "Renewal action", initial: "resume",
                      options: [["resume", "Resume renewal"], ["cancel_at_term_end", "Cancel at term end"]] },
                    { key: "storageClass", label: "Storage class", initial: "general", options: billing.classes }
                ]
            }
        }
    }
}
