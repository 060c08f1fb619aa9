import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Account

// One cart item: its title and price, remove, the move to the current workspace, the storage
// destination of a storage item, and the text of what keeps it from being paid.
Rectangle {
    id: card
    objectName: "cartItem"
    property var item: ({})
    property bool busy: false
    property bool loading: false
    property bool pending: false
    signal removeRequested(string id)
    signal assignRequested(string id)
    signal destinationChosen(string id, string destination)

    width: parent ? parent.width : 480
    height: body.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.color.surface
    border.width: 1
    border.color: Theme.color.outlineVariant

    Column {
        id: body
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 10
        Item {
            width: parent.width
            height: Math.max(40, title.implicitHeight)
            AppIcon {
                id: icon
                name: card.item.icon || "dns"
                size: 24
                color: Theme.color.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: title
                objectName: "cartItemTitle"
                anchors { left: icon.right; leftMargin: 12; right: remove.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                text: card.item.title || ""
                wrapMode: Text.Wrap
                color: Theme.color.onSurface
                font.pixelSize: 16
                font.weight: Font.DemiBold
                Accessible.name: text
            }
            ShellIconButton {
                id: remove
                objectName: "cartItemRemove"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                iconName: "trash"
                tooltip: "Remove item"
                enabled: !card.busy && !card.loading
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: card.removeRequested(card.item.id)
            }
        }
        Text {
            objectName: "cartItemPrice"
            visible: (card.item.price || "").length > 0
            text: card.item.price || ""
            color: Theme.color.onSurface
            font.pixelSize: 24
            font.bold: true
            Accessible.name: text
        }
        KitButton {
            visible: card.item.otherWorkspace === true
            objectName: "cartItemAssign"
            kind: "outlined"
            iconName: "workspaces"
            text: "Use current workspace"
            enabled: !card.busy
            onClicked: card.assignRequested(card.item.id)
        }
        StoreDropDown {
            visible: card.item.storage === true
            objectName: "cartItemDestination"
            width: parent.width
            label: "Storage destination"
            entries: card.item.destinations || []
            current: (card.item.destination || "").length > 0 ? card.item.destination : undefined
            enabled: !card.busy && !card.loading && !card.pending
            onChosen: function (value) { card.destinationChosen(card.item.id, value) }
        }
        Text {
            objectName: "cartItemError"
            visible: (card.item.error || "").length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: card.item.error || ""
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.name: text
        }
    }
}
