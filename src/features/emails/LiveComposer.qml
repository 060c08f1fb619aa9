import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The composer sheet: recipients, subject, Cc / Bcc, the rich-text body, the attachments, and the
// row of "Attach files", "Save draft" and "Send". The sheet hands its source and mode after the view
// is made, so the state starts one turn later, once both are in place.
Item {
    id: root
    objectName: "liveComposer"
    property var overlayRoute: null
    property var source: null
    property string mode: "New"
    property LiveComposerState composerState: null
    // The attachments' opener ("Attach files"); set by the attachments part.
    property var attachHandler: null

    Component.onCompleted: Qt.callLater(function () { body.active = true })

    function close() {
        if (root.overlayRoute)
            root.overlayRoute.pop(null)
    }

    Loader {
        id: body
        anchors.fill: parent
        active: false
        sourceComponent: composerBody
    }

    Component {
        id: composerBody
        Item {
            id: view
            LiveComposerState {
                id: composer
                objectName: "liveComposerState"
                source: root.source
                mode: root.mode
                onCloseRequested: root.close()
            }
            Component.onCompleted: root.composerState = composer
            property bool copiesOpen: false
            Connections {
                target: composer
                function onFieldsChanged() { if (!composer.restoring && composer.copiesShown) view.copiesOpen = true }
            }

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.bottomMargin: footer.height + 12
                contentWidth: width
                contentHeight: fields.height + 40
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Column {
                    id: fields
                    x: 20
                    y: 20
                    width: flick.width - 40
                    spacing: 14

                    Text {
                        objectName: "composerError"
                        visible: composer.error.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: composer.error
                        color: Theme.color.error
                        font.pixelSize: 14
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    Text {
                        objectName: "composerNotice"
                        visible: composer.notice.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: composer.notice
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 14
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    MailRecipientField {
                        objectName: "composerTo"
                        width: parent.width
                        label: "To"
                        ownerText: composer.to
                        enabled: !composer.locked
                        onEdited: function (text) { composer.to = text }
                    }
                    KitTextField {
                        id: subjectField
                        objectName: "composerSubject"
                        width: parent.width
                        label: "Subject"
                        enabled: !composer.locked
                        text: composer.subject
                        onEdited: function (text) { composer.subject = text }
                    }
                    Column {
                        width: parent.width
                        spacing: 10
                        AbstractButton {
                            id: copiesToggle
                            objectName: "composerCopiesToggle"
                            height: 32
                            width: copiesRow.implicitWidth
                            Accessible.role: Accessible.Button
                            Accessible.name: "Cc / Bcc"
                            Accessible.onPressAction: clicked()
                            onClicked: view.copiesOpen = !view.copiesOpen
                            contentItem: Row {
                                id: copiesRow
                                spacing: 4
                                AppIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: view.copiesOpen ? "expand-less" : "expand-more"
                                    size: 20
                                    color: Theme.color.onSurfaceVariant
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Cc / Bcc"
                                    color: Theme.color.onSurface
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                        ResponsiveCards {
                            visible: view.copiesOpen
                            width: parent.width
                            minWidth: 260
                            maxColumns: 2
                            MailRecipientField {
                                objectName: "composerCc"
                                label: "Cc"
                                ownerText: composer.cc
                                enabled: !composer.locked
                                onEdited: function (text) { composer.cc = text }
                            }
                            MailRecipientField {
                                objectName: "composerBcc"
                                label: "Bcc"
                                ownerText: composer.bcc
                                enabled: !composer.locked
                                onEdited: function (text) { composer.bcc = text }
                            }
                        }
                    }
                    MailRichText {
                        id: editor
                        objectName: "composerBody"
                        width: parent.width
                        height: Math.max(implicitHeight, flick.height - editor.y - 40)
                        controller: composer.document
                    }

                    // The attachments' place: heading, strip of cards, limit message and share buttons.
                    Column {
                        id: attachmentsSlot
                        objectName: "composerAttachments"
                        width: parent.width
                        spacing: 8
                        MailComposerAttachments {
                            width: parent.width
                            attachments: composer.attachmentFiles
                            showAttachButton: false
                        }
                    }

                    CheckBox {
                        objectName: "composerAcceptMissing"
                        visible: composer.remainingSourceFiles > 0 && composer.mode === "Forward"
                        enabled: !composer.locked
                        checked: composer.acceptMissingFiles
                        text: "Continue without the attachments CorvaneRidira could not load."
                        Accessible.name: text
                        Accessible.onPressAction: if (enabled) toggle()
                        onToggled: composer.acceptMissingFiles = checked
                        contentItem: Text {
                            leftPadding: parent.indicator.width + 8
                            text: parent.text
                            color: Theme.color.onSurface
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    Text {
                        objectName: "composerProtected"
                        visible: composer.remainingSourceFiles > 0 && composer.mode !== "Forward"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Some attachments could not be loaded. The saved draft is protected until all attachments can be retrieved."
                        color: Theme.color.error
                        font.pixelSize: 14
                    }
                }
            }

            Column {
                id: footer
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 10
                KitProgressBar {
                    objectName: "composerProgress"
                    width: parent.width
                    visible: composer.restoring || composer.working
                    indeterminate: true
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    KitButton {
                        objectName: "composerAttach"
                        kind: "text"
                        iconName: "attachment"
                        text: "Attach files"
                        enabled: composer.canAttach
                        onClicked: root.attachHandler ? root.attachHandler(composer) : composer.attachmentFiles.attach()
                    }
                    KitButton {
                        objectName: "composerSaveDraft"
                        kind: "outlined"
                        text: "Save draft"
                        enabled: composer.canSaveDraft
                        onClicked: composer.runSubmit(false)
                    }
                    KitButton {
                        objectName: "composerSend"
                        kind: "filled"
                        iconName: "send"
                        text: composer.sendLabel
                        enabled: composer.canSend
                        onClicked: composer.runSubmit(true)
                    }
                }
            }
        }
    }
}
