// The composer's attachment section with its body document, as the composer places it.
import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Emails
Rectangle {
    id: root
    width: 900
    height: 640
    color: Theme.color.pageBackground
    readonly property alias doc: doc
    readonly property alias list: list
    MailRichDocument { id: doc }
    MailComposerAttachmentList { id: list; editor: doc }
    Column {
        x: 24; y: 24; width: parent.width - 48; spacing: 16
        MailRichText { controller: doc; width: parent.width; height: 180 }
        MailComposerAttachments { width: parent.width; attachments: list }
    }
}
