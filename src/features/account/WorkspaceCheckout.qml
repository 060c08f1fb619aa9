import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// New workspaces bought as packages: the public catalogue with a button per price, the account's
// checkouts, and one checkout when the address names it under "checkout" (six digits), so a link or
// a reload shows the same checkout again.
Column {
    id: packages
    objectName: "workspaceCheckout"
    width: parent ? parent.width : 800
    spacing: 16

    WorkspaceCheckoutTools { id: tools }
    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property string checkoutKey: {
        var v = packages.location.length >= 0 ? ViewLinks.value("checkout") : null
        return v === null || v === undefined ? "" : String(v)
    }
    readonly property bool showingCheckout: tools.isCheckoutId(checkoutKey)

    function text(v) { return v === undefined || v === null ? "" : String(v) }

    // Price -> quote form -> confirmation sheet -> the new checkout in the address.
    function openQuote(price) {
        var quote = null
        return KitSheets.apiForm(packages, [{ key: "couponCode", label: "Coupon code", required: false }],
                                 "/api/v1/public/checkout-quotes", "Review package quote", {
            defaults: { priceId: price.id },
            onSaved: function (data) { quote = data }
        }).then(function () {
            if (quote !== null && quote !== undefined && packages.objectName === "workspaceCheckout")
                return packages.openPurchase(quote)
        })
    }
    function openPurchase(quote) {
        var page = packages
        return AppBottomSheet.show(packages, purchaseSheet, "Confirm workspace purchase", {
            linkId: "workspace-purchase",
            width: "md",
            contentProperties: { quote: quote }
        }).then(function (reply) {
            if (reply && typeof reply === "object" && !Array.isArray(reply) && reply.checkoutId !== undefined
                    && page.objectName === "workspaceCheckout" && page.visible)
                ViewLinks.update({ checkout: String(reply.checkoutId) })
        })
    }
    Component {
        id: purchaseSheet
        WorkspacePurchase {}
    }

    // One checkout.
    Loader {
        id: setupLoader
        active: packages.showingCheckout
        visible: active
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: CheckoutSetup { checkoutId: Number(packages.checkoutKey) }
    }
    KitButton {
        objectName: "backToPackages"
        visible: packages.showingCheckout
        kind: "text"
        iconName: "arrow-back"
        text: "Back to packages"
        onClicked: ViewLinks.update({ checkout: null })
    }

    // The catalogue.
    CheckoutLoaded {
        id: catalogue
        visible: !packages.showingCheckout
        path: packages.showingCheckout ? "" : "/api/v1/public/catalogue"
        ResponsiveCards {
            width: parent.width
            minWidth: 360
            maxColumns: 3
            Repeater {
                model: catalogue.ready ? tools.records(catalogue.data) : []
                KitCard {
                    id: packageCard
                    objectName: "packageCard"
                    property bool expanded: false
                    readonly property string name: packages.text(modelData.name)
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: packageCard.name
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: Theme.color.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: packages.text(modelData.description)
                        visible: text.length > 0
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 14
                    }
                    KitButton {
                        kind: "text"
                        iconName: packageCard.expanded ? "expand-less" : "expand-more"
                        text: "Plan details"
                        Accessible.name: "Plan details of " + packageCard.name
                        onClicked: packageCard.expanded = !packageCard.expanded
                    }
                    DataDetails {
                        visible: packageCard.expanded
                        width: parent.width
                        data: modelData.entitlements === undefined ? null : modelData.entitlements
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: tools.records(modelData, "prices")
                            KitButton {
                                objectName: "packagePrice"
                                kind: "outlined"
                                text: tools.priceText(modelData)
                                Accessible.name: packageCard.name + " " + text
                                onClicked: packages.openQuote(modelData)
                            }
                        }
                    }
                }
            }
        }
    }

    // The account's checkouts.
    CheckoutLoaded {
        id: checkouts
        visible: !packages.showingCheckout
        path: packages.showingCheckout ? "" : "/api/v1/checkouts"
        readonly property var rows: ready ? tools.records(data) : []
        Text {
            visible: checkouts.rows.length > 0
            text: "Your checkouts"
            font.pixelSize: 17
            font.bold: true
            color: Theme.color.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: checkouts.rows
                ItemDelegate {
                    id: row
                    objectName: "checkoutRow"
                    width: parent.width
                    readonly property string title: packages.text(modelData.packageName)
                    readonly property string subtitle: packages.text(modelData.checkoutStatus) + " · " + packages.text(modelData.status)
                    Accessible.name: title + ", " + subtitle
                    Accessible.onPressAction: clicked()
                    onClicked: ViewLinks.update({ checkout: packages.text(modelData.checkoutId) })
                    background: Rectangle {
                        radius: Theme.cardRadius
                        color: row.hovered ? Theme.color.surfaceContainerLow : Theme.color.surface
                        border.width: 1
                        border.color: Theme.color.outlineVariant
                    }
                    contentItem: Row {
                        spacing: 12
                        Column {
                            width: row.availableWidth - 36
                            spacing: 2
                            Text {
                                width: parent.width
                                elide: Text.ElideRight
                                text: row.title
                                color: Theme.color.onSurface
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                            }
                            Text {
                                width: parent.width
                                elide: Text.ElideRight
                                text: row.subtitle
                                color: Theme.color.onSurfaceVariant
                                font.pixelSize: 13
                            }
                        }
                        AppIcon {
                            name: "chevron-right"
                            size: 20
                            color: Theme.color.onSurfaceVariant
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
