import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The preview composer's sheet content: recipient, subject, the rich-text body and sample
// attachments. Saving hands everything to the page's save callback; nothing is sent.
Column {
    id: composer
    objectName: "previewComposer"
    property var overlayRoute: null
    property PreviewMailState mailState: null
    property string mode: "Compose"
    // What the composer starts with (PreviewMailState.start).
    property var start: ({})
    // Called on every edit, and with (to, subject, text, delta, attachments, draft) on a save.
    property var changedCallback: null
    property var saveCallback: null
    property var attachments: []
    property bool alive: true
    spacing: 14
    Component.onDestruction: alive = false

    function changed() { if (changedCallback) changedCallback() }

    MailRichDocument { id: bodyDocument }

    // The sheet hands the starting values over once the content is made.
    property bool primed: false
    onStartChanged: prime()
    Component.onCompleted: prime()
    function prime() {
        if (primed || !start || start.title === undefined)
            return
        primed = true
        toField.text = start.to || ""
        subjectField.text = start.subject || ""
        attachments = (start.attachments || []).slice()
        if (start.delta)
            bodyDocument.delta = start.delta
        else
            bodyDocument.loadText(start.text || "")
        // Only the user's edits count from here on.
        bodyDocument.changed.connect(composer.changed)
    }

    function send() {
        toField.message = mailState.checkRecipient(toField.text)
        subjectField.message = mailState.checkSubject(subjectField.text)
        if (toField.message.length > 0 || subjectField.message.length > 0)
            return
        saveCallback(toField.text, subjectField.text, bodyDocument.plainText, bodyDocument.delta, attachments.slice(), false)
        close()
    }
    function saveDraft() {
        saveCallback(toField.text, subjectField.text.length > 0 ? subjectField.text : "Untitled draft",
                     bodyDocument.plainText, bodyDocument.delta, attachments.slice(), true)
        close()
    }
    function close() {
        if (overlayRoute)
            overlayRoute.pop(true)
    }
    function removeAttachment(name) {
        composer.changed()
        attachments = attachments.filter(function (a) { return a !== name })
    }

    OverlayAction {
        id: attachAction
        label: "Add sample attachments"
        handler: function () {
            var names = ["Proposal.pdf", "Homepage.png", "Meeting notes.txt"]
            var options = names.map(function (n) { return SearchableSelect.option(n, { icon: "attachment" }) })
            return SearchableSelect.show(composer, options, "Add sample attachments", { multiple: true }).then(function (ids) {
                if (!ids || !composer.alive)
                    return
                composer.changed()
                var next = composer.attachments.slice()
                for (var i = 0; i < ids.length; ++i)
                    if (next.indexOf(String(ids[i])) < 0)
                        next.push(String(ids[i]))
                composer.attachments = next
            })
        }
    }

    KitTextField {
        id: toField
        objectName: "composerTo"
        width: parent.width
        label: "To"
        onEdited: { message = ""; composer.changed() }
    }
    KitTextField {
        id: subjectField
        objectName: "composerSubject"
        width: parent.width
        label: "Subject"
        onEdited: { message = ""; composer.changed() }
    }
    MailRichText {
        id: editor
        width: parent.width
        controller: bodyDocument
    }
    Flow {
        width: parent.width
        spacing: 8
        visible: composer.attachments.length > 0
        Repeater {
            model: composer.attachments
            delegate: Rectangle {
                required property string modelData
                objectName: "chip:" + modelData
                height: 34
                width: chipRow.implicitWidth + 20
                radius: 17
                color: Theme.color.surfaceContainerLow
                border.width: 1
                border.color: Theme.color.outlineVariant
                Row {
                    id: chipRow
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    AppIcon { name: "attachment"; size: 16; color: Theme.color.onSurfaceVariant; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: modelData; color: Theme.color.onSurface; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
                    ShellIconButton {
                        objectName: "removeChip:" + modelData
                        width: 26; height: 26
                        iconName: "close"
                        tooltip: "Remove " + modelData
                        onClicked: composer.removeAttachment(modelData)
                    }
                }
            }
        }
    }
    KitButton {
        objectName: "attachFiles"
        kind: "text"
        iconName: "attachment"
        text: "Attach files"
        onClicked: attachAction.trigger()
    }
    AppOffcanvasFooter {
        Item {
            id: actions
            width: parent ? parent.width : 0
            height: 48
            readonly property bool wide: width >= 600
            KitButton {
                id: draftButton
                objectName: "composerSaveDraft"
                kind: "outlined"
                text: "Save draft"
                width: actions.wide ? 144 : (actions.width - 12) / 2
                x: actions.wide ? actions.width - 144 - 12 - 128 : 0
                onClicked: composer.saveDraft()
            }
            KitButton {
                objectName: "composerSend"
                iconName: "send"
                text: "Send"
                width: actions.wide ? 128 : (actions.width - 12) / 2
                x: actions.wide ? actions.width - 128 : draftButton.width + 12
                onClicked: composer.send()
            }
        }
    }
}
