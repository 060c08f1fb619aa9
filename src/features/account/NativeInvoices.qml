import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The current workspace's orders, newest first, older pages on demand, and a receipt button for
// each payment of an order. Nothing is kept once the view closes.
Column {
    id: invoices
    objectName: "nativeInvoices"
    width: parent ? parent.width : 800
    spacing: 16

    NativeInvoicesState { id: orders }
    readonly property alias orders: orders

    Item {
        width: parent.width
        height: refresh.height
        KitButton {
            id: refresh
            objectName: "invoicesRefresh"
            anchors.right: parent.right
            kind: "text"
            iconName: "refresh"
            text: "Refresh"
            enabled: orders.workspace.length > 0 && !orders.loading
            onClicked: orders.load(false)
        }
    }
    Text {
        objectName: "invoicesError"
        visible: orders.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: orders.errorText
        color: Theme.color.error
        font.pixelSize: 14
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    KitProgressBar {
        objectName: "invoicesProgress"
        visible: !orders.hasRows && orders.errorText.length === 0
        width: parent.width
        indeterminate: true
        Accessible.name: "Loading orders"
    }
    KitButton {
        objectName: "olderOrders"
        visible: orders.hasCursor
        kind: "text"
        iconName: "history"
        text: "Older orders"
        enabled: !orders.loading
        onClicked: orders.load(true)
    }
    Text {
        visible: orders.hasRows && orders.rows.length === 0
        text: "No orders yet."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 15
        Accessible.name: text
    }
    Repeater {
        model: orders.rows
        SectionCard {
            objectName: "orderCard"
            width: invoices.width
            title: modelData.title
            Text {
                objectName: "orderLine"
                width: parent.width
                wrapMode: Text.Wrap
                text: modelData.line
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
            Text {
                objectName: "orderAmount"
                text: modelData.amount
                color: Theme.color.onSurface
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "orderPaid"
                visible: modelData.paid.length > 0
                text: modelData.paid
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
            Flow {
                width: parent.width
                spacing: 8
                visible: modelData.paymentIds.length > 0
                Repeater {
                    model: modelData.paymentIds
                    KitButton {
                        objectName: "saveReceipt"
                        kind: "text"
                        iconName: "download"
                        text: "Save payment receipt"
                        Accessible.name: "Save payment receipt " + modelData
                        onClicked: orders.saveReceipt(modelData)
                    }
                }
            }
        }
    }
}
