import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The composer's attachments: "Attach files", the heading with the count, the limit message (read out
// by assistive technology), the strip of cards, and one share button per large source attachment.
// It shows the file-link dialog and the choice of a file to share when the list asks for them.
Column {
    id: section
    objectName: "mailComposerAttachments"
    property MailComposerAttachmentList attachments: null
    // The composer may place its own "Attach files" elsewhere.
    property bool showAttachButton: true
    readonly property bool locked: !attachments || attachments.locked || attachments.working
    spacing: 10

    KitButton {
        objectName: "attachFiles"
        visible: section.showAttachButton
        kind: "outlined"
        iconName: "attachment"
        text: "Attach files"
        enabled: !section.locked
                 && section.attachments.limitMessage.length === 0
        onClicked: section.attachments.attach()
    }

    Text {
        objectName: "attachmentLimit"
        width: parent.width
        visible: text.length > 0
        text: section.attachments ? section.attachments.limitMessage : ""
        wrapMode: Text.Wrap
        color: Theme.color.error
        font.pixelSize: 13
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        // Said once each time the message changes.
        onTextChanged: if (text.length > 0 && section.attachments) section.attachments.announce(this)
    }

    MailAttachmentHeading {
        visible: !!section.attachments && section.attachments.count > 0
        count: section.attachments ? section.attachments.count : 0
    }

    ListView {
        id: strip
        objectName: "mailComposerAttachmentStrip"
        width: parent.width
        height: 158
        visible: count > 0
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        model: section.attachments ? section.attachments.attachments : []
        delegate: MailAttachmentCard {
            required property var modelData
            required property int index
            attachment: modelData
            path: section.attachments.loadPath(index)
            postBody: section.attachments.loadBody(index)
            removeHandler: section.locked ? null : function () { section.attachments.remove(index) }
            shareHandler: section.locked || !section.attachments.privateLinksEnabled ? null
                          : function () { section.attachments.share(index) }
        }
    }

    ListView {
        id: large
        objectName: "mailLargeAttachments"
        width: parent.width
        height: Math.min(contentHeight, 100)
        visible: count > 0
        clip: true
        spacing: 4
        model: section.attachments ? section.attachments.largeAttachments : []
        delegate: KitButton {
            required property var modelData
            required property int index
            kind: "text"
            iconName: "link"
            text: String(modelData.name === undefined ? "" : modelData.name) + " exceeds 18 MB. Share as a private link"
            enabled: !section.locked && !section.attachments.working
            onClicked: section.attachments.shareLarge(index)
        }
    }

    Connections {
        target: section.attachments
        function onFileLinkRequested(state) {
            const dialog = fileLinkDialog.createObject(section, { linkState: state })
            dialog.closed.connect(function () { dialog.destroy() })
            dialog.open()
        }
        function onLinkChoiceRequested(message, names) {
            choice.message = message
            choice.names = names
            choice.open()
        }
    }

    Component {
        id: fileLinkDialog
        MailFileLinkDialog {}
    }

    // Which of the picked files to share as a link, when they cannot be attached.
    Popup {
        id: choice
        objectName: "mailLinkChoice"
        property string message
        property var names: []
        property int answer: -1
        parent: T.Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(450 + 48, parent ? parent.width - 32 : 498)
        padding: 24
        closePolicy: Popup.CloseOnEscape
        onAboutToShow: answer = -1
        onClosed: section.attachments.chooseLinkFile(answer)
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
        background: Rectangle { radius: 20; color: Theme.color.surfaceContainerHigh; border.width: 1; border.color: Theme.color.outlineVariant }
        contentItem: Column {
            spacing: 12
            Text {
                width: parent.width
                text: "Share as a private file link"
                color: Theme.color.onSurface
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: choice.message
                wrapMode: Text.Wrap
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 13
            }
            Repeater {
                model: choice.names
                delegate: KitButton {
                    required property string modelData
                    required property int index
                    objectName: "linkChoiceFile"
                    kind: "outlined"
                    text: modelData
                    onClicked: { choice.answer = index; choice.close() }
                }
            }
            KitButton {
                kind: "text"
                text: "Cancel"
                onClicked: choice.close()
            }
        }
    }
}
