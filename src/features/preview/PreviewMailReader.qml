import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// One sample mail as the preview mail page shows it, beside the list or in its own sheet. It reads
// the mail from the store on every change; the page runs the actions.
Item {
    id: reader
    objectName: "previewMailReader"
    property var overlayRoute: null
    property PreviewMailState mailState: null
    property string mailId: ""
    // The page whose actions the buttons run.
    property var host: null
    // The revision is read inside the expression: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property var mail: mailState && mailState.revision >= 0 ? mailState.mail(mailId) : ({})
    readonly property bool present: mail.id !== undefined
    implicitHeight: frame.contentHeight
    implicitWidth: 480

    PageContent {
        id: frame
        anchors.fill: parent
        title: reader.present ? reader.mail.subject : "Message unavailable"
        action: Component {
            ShellIconButton {
                objectName: "readerBack"
                iconName: "arrow-back"
                tooltip: "Back to mailbox"
                onClicked: {
                    if (reader.overlayRoute)
                        reader.overlayRoute.pop(null)
                    else if (reader.host)
                        reader.host.backToMailbox()
                }
            }
        }

        KitCard {
            visible: reader.present
            Column {
                width: parent.width
                spacing: 14
                Row {
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        width: 40; height: 40; radius: 20
                        color: Theme.color.primaryContainer
                        Text {
                            anchors.centerIn: parent
                            text: reader.present ? reader.mail.initial : ""
                            color: Theme.color.onPrimaryContainer
                            font.pixelSize: 17
                            font.bold: true
                        }
                    }
                    Column {
                        width: parent.width - 40 - 40 - 24
                        spacing: 2
                        Text {
                            objectName: "readerSender"
                            width: parent.width
                            elide: Text.ElideRight
                            text: reader.present ? reader.mail.from : ""
                            color: Theme.color.onSurface
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            elide: Text.ElideRight
                            text: reader.present ? "To " + reader.mail.to + " \u00B7 Today, 10:42" : ""
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 13
                        }
                    }
                    ShellIconButton {
                        objectName: "readerStar"
                        iconName: reader.present && reader.mail.starred ? "star-filled" : "star"
                        iconColor: reader.present && reader.mail.starred ? Theme.color.primary : Theme.color.onSurfaceVariant
                        tooltip: "Star message"
                        onClicked: reader.host.toggleStar(reader.mailId)
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
                // A rich body is built once per mail: a new id makes a new view.
                Loader {
                    width: parent.width
                    active: reader.present && reader.mail.rich === true
                    visible: active
                    sourceComponent: MailRichBody {
                        width: parent ? parent.width : 0
                        text: reader.mail.body
                        delta: reader.mail.delta
                    }
                }
                TextEdit {
                    objectName: "readerBody"
                    visible: reader.present && reader.mail.rich !== true
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: reader.present ? reader.mail.body : ""
                    color: Theme.color.onSurface
                    selectionColor: Theme.color.primaryContainer
                    selectedTextColor: Theme.color.onPrimaryContainer
                    font.pixelSize: 15
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    model: reader.present ? reader.mail.attachments : []
                    delegate: KitButton {
                        required property string modelData
                        objectName: "attachment:" + modelData
                        kind: "outlined"
                        iconName: "attachment"
                        text: modelData
                        onClicked: KitSheets.previewAttachment(reader, modelData)
                    }
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    KitButton { objectName: "readerReply"; kind: "outlined"; iconName: "reply"; text: "Reply"; onClicked: reader.host.composeMail("Reply", reader.mail) }
                    KitButton { objectName: "readerForward"; kind: "outlined"; iconName: "forward"; text: "Forward"; onClicked: reader.host.composeMail("Forward", reader.mail) }
                    KitButton { objectName: "readerArchive"; kind: "outlined"; iconName: "archive"; text: "Archive"; onClicked: reader.host.archive(reader.mailId, reader.overlayRoute) }
                    KitButton { objectName: "readerDelete"; kind: "outlined"; tone: Theme.color.error; iconName: "trash"; text: "Delete"; onClicked: reader.host.trashAction(reader.mailId, reader.overlayRoute) }
                    KitButton {
                        objectName: "readerRestore"
                        visible: reader.present && reader.mail.folder === "Trash"
                        kind: "outlined"
                        iconName: "restore"
                        text: "Restore"
                        onClicked: reader.host.restore(reader.mailId, reader.overlayRoute)
                    }
                }
            }
        }
    }
}
