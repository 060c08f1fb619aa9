import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The mail entries that reach beyond one mailbox, for the page and the navigation: the contacts
// sheet (kept in the address as "Mail contacts", live mode only) and the mailbox picker (kept as
// "Mailboxes"; live over the session's mailboxes, preview over the sample ones).
Item {
    id: entry
    width: 0
    height: 0
    // Whether this entry registers the links (the shown caller does).
    property bool registered: true
    readonly property alias boxes: boxesState

    MailboxSelectorState { id: boxesState }

    // Opens the contacts sheet; settles when it closes. Nothing opens without a mailbox.
    function showContacts() {
        var args = MailContacts.sheet(entry)
        if (!args.listPath)
            return Promise.resolve(null)
        return AppBottomSheet.show(entry, contactsSheet.component(), "Mail contacts", {
            linkId: "mail-contacts", width: "md",
            contentProperties: { basePath: args.basePath, listPath: args.listPath }
        })
    }
    function triggerContacts() { if (contactsLink.item) contactsLink.item.trigger() }

    // The searchable picker over the mailboxes; the address follows the choice.
    function selectMailbox() {
        var workspace = boxesState.workspace
        var options = boxesState.options.map(function (m) {
            return SearchableSelect.option(m.id, { label: m.label })
        })
        return SearchableSelect.show(entry, options, "Mailboxes", {
            selected: [boxesState.current]
        }).then(function (ids) {
            if (ids && ids.length > 0 && entry.visibleInTree())
                boxesState.choose(workspace, String(ids[0]))
        })
    }
    function triggerMailboxes() { if (mailboxesLink.item) mailboxesLink.item.trigger() }
    function visibleInTree() { return entry.parent !== null }

    Loader {
        id: contactsLink
        active: entry.registered && boxesState.liveMode
        sourceComponent: OverlayAction {
            label: "Mail contacts"
            handler: function () { return entry.showContacts() }
        }
    }
    Loader {
        id: mailboxesLink
        active: entry.registered
        sourceComponent: OverlayAction {
            label: "Mailboxes"
            handler: function () { return entry.selectMailbox() }
        }
    }
    LazyComponent {
        id: contactsSheet
        source: Qt.resolvedUrl("MailContactsSheet.qml")
    }
}
