import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The mail entries that reach beyond one mailbox, for the page and the navigation: the contacts
// sheet (kept in the address as "Mail contacts") and the mailbox picker.
Item {
    id: entry
    width: 0
    height: 0
    // Whether this entry registers the sheet's link (the shown caller does).
    property bool registered: true

    // Opens the contacts sheet; settles when it closes. Nothing opens without a mailbox.
    function showContacts() {
        var args = MailContacts.sheet(entry)
        if (!args.listPath)
            return Promise.resolve(null)
        return AppBottomSheet.show(entry, contactsSheet, "Mail contacts", {
            linkId: "mail-contacts", width: "md",
            contentProperties: { basePath: args.basePath, listPath: args.listPath }
        })
    }
    function triggerContacts() { if (actions.item) actions.item.contacts.trigger() }

    // The searchable picker over the session's mailboxes; the address follows the choice.
    function selectMailbox() {
        var workspace = MailContacts.workspace(entry)
        var options = MailContacts.mailboxOptions(entry).map(function (m) {
            return SearchableSelect.option(m.id, { label: m.label, icon: "at-sign" })
        })
        return SearchableSelect.show(entry, options, "Mailboxes", {
            selected: [MailContacts.mailbox(entry)]
        }).then(function (ids) {
            if (ids && ids.length > 0 && entry.visibleInTree())
                MailContacts.chooseMailbox(entry, workspace, String(ids[0]))
        })
    }
    function triggerMailboxes() { if (actions.item) actions.item.mailboxes.trigger() }
    function visibleInTree() { return entry.parent !== null }

    Loader {
        id: actions
        active: entry.registered
        sourceComponent: Item {
            readonly property alias contacts: contactsAction
            readonly property alias mailboxes: mailboxesAction
            OverlayAction {
                id: contactsAction
                label: "Mail contacts"
                handler: function () { return entry.showContacts() }
            }
            OverlayAction {
                id: mailboxesAction
                label: "Mailboxes"
                handler: function () { return entry.selectMailbox() }
            }
        }
    }
    Component {
        id: contactsSheet
        MailContactsSheet {}
    }
}
