import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The mailbox button: "Mailbox: <address>" as an icon button, or in preview mode when not compact
// the outlined "Mailbox" button; either opens the picker of its entry.
Item {
    id: selector
    property MailContactsEntry entry
    property bool compact: true
    readonly property bool iconForm: compact || (entry && entry.boxes.liveMode)
    width: shown.item ? shown.item.width : 0
    height: shown.item ? shown.item.height : 0
    implicitWidth: width
    implicitHeight: height

    function press() { if (entry) entry.triggerMailboxes() }

    Loader {
        id: shown
        sourceComponent: selector.iconForm ? iconButton : outlinedButton
    }
    Component {
        id: iconButton
        ShellIconButton {
            objectName: "mailboxSelector"
            iconName: "at-sign"
            tooltip: selector.entry ? selector.entry.boxes.tooltip : "Mailbox: Choose mailbox"
            onClicked: selector.press()
        }
    }
    Component {
        id: outlinedButton
        KitButton {
            objectName: "mailboxSelector"
            kind: "outlined"
            iconName: "at-sign"
            text: "Mailbox"
            onClicked: selector.press()
        }
    }
}
