import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The compact mailbox button of the navigation: "Mailbox: <address>", opening the picker.
ShellIconButton {
    id: selector
    objectName: "mailboxSelector"
    property MailContactsEntry entry
    // What the tooltip follows (the session's mailbox changes with these).
    property var watched
    iconName: "at-sign"
    tooltip: { watched; return MailContacts.mailboxTooltip(selector) }
    onClicked: if (entry) entry.triggerMailboxes()
}
