import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The store: add-ons and packages for the current workspace, put into the account-wide cart. Four
// sections chosen by chips; every add button waits while one addition runs.
Column {
    id: store
    objectName: "nativeStore"
    width: parent ? parent.width : 900
    spacing: 16
    readonly property alias storeState: shop

    NativeStoreState { id: shop }
    AccountCommerce { id: commerce }

    readonly property var hostingCards: [
        { title: "Extra applications", product: { service: "application-slots", quantity: 1 } },
        { title: commerce.resourceLabel("hosting-disk"), product: { service: "resource-disk", kind: "hosting-disk", quantity: 1 } },
        { title: commerce.resourceLabel("shared-cpu"), product: { service: "resource-disk", kind: "shared-cpu", quantity: 1 } },
        { title: commerce.resourceLabel("memory"), product: { service: "resource-disk", kind: "memory", quantity: 1 } },
        { title: commerce.resourceLabel("advanced-recovery"), product: { service: "resource-disk", kind: "advanced-recovery", quantity: 1 } }
    ]
    readonly property var databaseCards: [
        { title: "Extra databases", product: { service: "database-slots", quantity: 1 } },
        { title: commerce.resourceLabel("database-disk"), product: { service: "resource-disk", kind: "database-disk", quantity: 1 } }
    ]

    Flow {
        width: parent.width
        spacing: 8
        Repeater {
            model: ["Hosting", "Email", "Databases", "Storage"]
            StoreChip {
                objectName: "storeChip"
                text: modelData
                selected: shop.section === modelData
                onClicked: shop.section = modelData
            }
        }
        KitButton {
            kind: "text"
            iconName: "receipt"
            text: "Orders & invoices"
            onClicked: ViewLinks.go("/account/invoices")
        }
    }

    Column {
        visible: shop.errorText.length > 0
        width: parent.width
        spacing: 4
        Text {
            objectName: "storeError"
            width: parent.width
            wrapMode: Text.Wrap
            text: shop.errorText
            color: Theme.color.error
            font.pixelSize: 14
        }
        KitButton {
            kind: "text"
            iconName: "refresh"
            text: "Retry Store"
            onClicked: shop.load()
        }
    }

    Text {
        visible: commerce.workspace.length === 0
        text: "Choose a workspace to shop."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 15
    }

    Loader {
        active: commerce.workspace.length > 0
        visible: active
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: shop.section === "Email" ? emailSection
                       : shop.section === "Databases" ? databaseSection
                       : shop.section === "Storage" ? storageSection : hostingSection
    }

    Component {
        id: hostingSection
        Column {
            width: store.width
            spacing: 16
            SubscriptionBilling { width: parent.width }
            ResponsiveCards {
                width: parent.width
                minWidth: 280
                maxColumns: 3
                Repeater {
                    model: store.hostingCards
                    StoreAddonCard {
                        title: modelData.title
                        product: modelData.product
                        busy: shop.busy
                        onAdd: function (product) { shop.add(product) }
                    }
                }
            }
        }
    }
    Component {
        id: databaseSection
        ResponsiveCards {
            width: store.width
            minWidth: 280
            maxColumns: 2
            Repeater {
                model: store.databaseCards
                StoreAddonCard {
                    title: modelData.title
                    product: modelData.product
                    busy: shop.busy
                    onAdd: function (product) { shop.add(product) }
                }
            }
        }
    }
    Component {
        id: emailSection
        Column {
            width: store.width
            spacing: 16
            SectionCard {
                width: parent.width
                title: "Mailboxes"
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "20 GB per mailbox. Assign your inboxes after purchase."
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 14
                }
                KitTextField {
                    objectName: "mailboxQuantity"
                    width: Math.min(parent.width, 240)
                    label: "Mailboxes"
                    numeric: true
                    text: "1"
                    onTextChanged: shop.setQuantityText(text)
                }
                StoreDropDown {
                    label: "Billing period"
                    entries: shop.mailTerms.map(function (t) { return { value: t.months, text: t.text } })
                    current: shop.billingPeriod
                    onChosen: function (value) { shop.billingPeriod = value }
                }
                KitButton {
                    objectName: "mailboxesAdd"
                    iconName: "cart"
                    text: "Add to cart"
                    Accessible.name: "Add mailboxes to cart"
                    enabled: shop.mailAddEnabled
                    onClicked: shop.addMailboxes()
                }
            }
            StoreMailAddons {
                width: parent.width
                busy: shop.busy
                onAdd: function (product) { shop.add(product) }
            }
        }
    }
    Component {
        id: storageSection
        SectionCard {
            width: store.width
            title: "Storage"
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Manage storage and its existing allocation checkout from a space."
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
            KitButton {
                kind: "text"
                iconName: "cloud"
                text: "Open your spaces"
                onClicked: ViewLinks.go("/ridira/spaces")
            }
            Repeater {
                model: shop.storagePlans
                Item {
                    width: parent.width
                    height: 56
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text { text: modelData.title; color: Theme.color.onSurface; font.pixelSize: 15; font.weight: Font.DemiBold }
                        Text { text: modelData.subtitle; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                    }
                    ShellIconButton {
                        objectName: "lifetimeAdd"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "add-cart"
                        tooltip: "Add lifetime storage"
                        enabled: shop.storageAddEnabled
                        onClicked: if (shop.storageAddEnabled) shop.addLifetimePlan(index)
                    }
                }
            }
        }
    }
}
