import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// Mailbox add-ons: more storage for a mailbox, or more sending for a paid one.
SectionCard {
    id: section
    objectName: "mailAddons"
    title: "Mailbox add-ons"
    property bool busy: false
    signal add(var product)
    readonly property alias addons: addonsState

    MailAddonsState { id: addonsState }
    AccountCommerce { id: commerce }

    Text {
        visible: addonsState.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: addonsState.errorText
        color: Theme.color.error
        font.pixelSize: 14
    }
    KitProgressBar {
        visible: !addonsState.hasCatalogue && addonsState.errorText.length === 0
        width: parent.width
        indeterminate: true
    }
    KitButton {
        visible: addonsState.errorText.length > 0
        kind: "text"
        iconName: "refresh"
        text: "Retry"
        onClicked: addonsState.load()
    }
    Flow {
        visible: addonsState.hasCatalogue
        width: parent.width
        spacing: 8
        StoreChip {
            text: "Additional storage"
            selected: addonsState.kind === "storage"
            enabled: !section.busy
            onClicked: addonsState.kind = "storage"
        }
        StoreChip {
            text: "Extra sending allowance"
            selected: addonsState.kind === "sending"
            enabled: !section.busy
            onClicked: addonsState.kind = "sending"
        }
    }
    StoreDropDown {
        visible: addonsState.hasCatalogue && addonsState.boxes.length > 0
        label: "Mailbox"
        enabled: !section.busy
        entries: addonsState.boxes.map(function (b) { return { value: b.id, text: b.address } })
        current: addonsState.mailbox
        onChosen: function (value) { addonsState.mailbox = value }
    }
    Text {
        visible: addonsState.hasCatalogue && addonsState.boxes.length === 0
        text: "No eligible mailbox in this workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
    StoreDropDown {
        visible: addonsState.hasCatalogue && addonsState.kind === "storage"
        label: "Additional storage"
        enabled: !section.busy
        entries: addonsState.packs.map(function (p) { return { value: p.gb, text: p.text } })
        current: addonsState.pack
        onChosen: function (value) { addonsState.pack = value }
    }
    Text {
        visible: addonsState.hasCatalogue && addonsState.kind === "sending"
        text: addonsState.sendingLine
        color: Theme.color.onSurface
        font.pixelSize: 14
    }
    KitButton {
        visible: addonsState.hasCatalogue
        objectName: "mailAddonAdd"
        iconName: "add-cart"
        text: "Add to cart"
        Accessible.name: "Add mailbox add-on to cart"
        enabled: !section.busy && addonsState.ready
        onClicked: section.add(addonsState.product())
    }
}
