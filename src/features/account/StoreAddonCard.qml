import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Account

// One priced add-on: its current quote for the workspace and "Add to cart".
SectionCard {
    id: card
    objectName: "addonCard"
    property var product: ({})
    property bool busy: false
    signal add(var product)
    readonly property alias quote: quoteState

    AddonQuoteState {
        id: quoteState
        product: card.product
    }

    Text {
        visible: quoteState.hasQuote
        objectName: "addonPrice"
        text: quoteState.priceText
        font.pixelSize: 26
        font.bold: true
        color: Theme.color.onSurface
        Accessible.name: text
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: quoteState.errorText.length > 0 ? Theme.color.error : Theme.color.onSurfaceVariant
        text: quoteState.errorText.length > 0 ? quoteState.errorText
            : quoteState.hasQuote ? "Initial term; renews on your billing schedule." : "Checking current availability..."
        Accessible.name: text
    }
    KitButton {
        visible: quoteState.errorText.length > 0
        kind: "text"
        iconName: "refresh"
        text: "Retry availability"
        onClicked: quoteState.retry()
    }
    KitButton {
        objectName: "addonAdd"
        iconName: "add-cart"
        text: "Add to cart"
        Accessible.name: "Add " + card.title + " to cart"
        enabled: quoteState.hasQuote && !card.busy
        onClicked: card.add(card.product)
    }
}
