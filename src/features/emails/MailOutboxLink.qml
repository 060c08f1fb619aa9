import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The "Outbox" sheet of the mail page, kept in the address under "mail-outbox": the page places
// one of these (which registers the sheet's restore) and calls open() from its "Outbox" button.
Item {
    id: link

    function openMailOutbox() {
        return AppBottomSheet.show(link, sheet.component(), "Outbox", { linkId: "mail-outbox", width: "md" })
    }
    function open() { action.trigger() }

    OverlayAction {
        id: action
        label: "Outbox"
        linkId: "mail-outbox"
        handler: function () { return link.openMailOutbox() }
    }
    LazyComponent {
        id: sheet
        source: Qt.resolvedUrl("MailOutbox.qml")
    }
}
