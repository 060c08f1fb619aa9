import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// One message: its actions, header, conversation, quick actions, the safe body and the attachments.
// The mail page hosts it beside the list, in the "Message" sheet and alone in a mail window.
Rectangle {
    id: reader
    objectName: "mailReader"
    color: Theme.color.surface
    // Used only when the address has no "message" key.
    property string messageId
    property alias freshPerMessage: mail.freshPerMessage
    // The host's composer: function (source message, mode); without one Reply and Forward are off.
    property var composeHandler: null
    readonly property alias readerState: mail
    // A change made here succeeded: the host refreshes its list.
    signal updated()

    LiveMailReaderState {
        id: mail
        messageId: reader.messageId
        active: reader.visible
        onMessageUpdated: reader.updated()
        onComposeRequested: function (source, mode) {
            if (reader.composeHandler)
                reader.composeHandler(source, mode)
        }
    }

    function openFolders() {
        var options = mail.folderOptions.map(function (f) {
            return SearchableSelect.option(f.id, { label: f.label, icon: "folder" })
        })
        return SearchableSelect.show(reader, options, "Message folders", {
            multiple: true, minimumSelection: 1, selected: mail.messageFolderIds
        }).then(function (ids) {
            if (ids && ids.length > 0)
                mail.chooseFolders(ids)
        })
    }
    OverlayAction {
        id: foldersAction
        label: "Message folders"
        handler: function () { return reader.openFolders() }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: mail.status === "loading"
        visible: running
    }
    Text {
        objectName: "mailReaderError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: mail.status === "failure"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: mail.errorText
        color: Theme.color.onSurface
        font.pixelSize: 15
    }

    Item {
        anchors.fill: parent
        visible: mail.status === "data"

        Item {
            id: actions
            x: 12
            y: 8
            width: parent.width - 24
            height: actionRow.height
            Flow {
                id: actionRow
                width: parent.width - (windowButton.visible ? windowButton.width + 8 : 0)
                spacing: 2
                ShellIconButton {
                    objectName: "replyButton"
                    iconName: mail.draft ? "document" : "reply"
                    tooltip: mail.draft ? "Edit draft" : "Reply"
                    enabled: !!reader.composeHandler
                    onClicked: mail.compose(tooltip)
                }
                ShellIconButton {
                    iconName: "forward"
                    tooltip: "Forward"
                    enabled: !!reader.composeHandler
                    onClicked: mail.compose("Forward")
                }
                ShellIconButton {
                    objectName: "seenButton"
                    iconName: mail.unread ? "mail-open" : "mail"
                    tooltip: mail.unread ? "Mark read" : "Mark unread"
                    enabled: !mail.busy
                    onClicked: mail.markSeen(mail.unread)
                }
                ShellIconButton {
                    iconName: "star"
                    tooltip: "Star"
                    enabled: !mail.busy
                    onClicked: mail.quickAction("Star")
                }
                ShellIconButton {
                    iconName: "archive"
                    tooltip: "Archive"
                    enabled: !mail.busy
                    onClicked: mail.quickAction("Archive")
                }
                ShellIconButton {
                    iconName: "trash"
                    tooltip: "Trash"
                    enabled: !mail.busy
                    onClicked: mail.quickAction("Trash")
                }
                ShellIconButton {
                    objectName: "messageFoldersButton"
                    iconName: "folder"
                    tooltip: "Message folders"
                    onClicked: foldersAction.trigger()
                }
            }
            ShellIconButton {
                id: windowButton
                objectName: "openWindowButton"
                anchors.right: parent.right
                visible: !mail.mailWindow
                iconName: "open-in-new"
                tooltip: "Open message in new window"
                onClicked: mail.openInWindow()
            }
        }
        Rectangle {
            id: divider
            anchors.top: actions.bottom
            anchors.topMargin: 8
            width: parent.width
            height: 1
            color: Theme.color.outlineVariant
        }

        Flickable {
            id: scroll
            objectName: "mailReaderScroll"
            anchors { top: divider.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            clip: true
            contentWidth: width
            contentHeight: content.height + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: content
                x: 20
                y: 16
                width: scroll.width - 40
                spacing: 6

                TextEdit {
                    objectName: "mailSubject"
                    width: parent.width
                    text: mail.subject
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    color: Theme.color.onSurface
                    selectionColor: Theme.color.primaryContainer
                    selectedTextColor: Theme.color.onPrimaryContainer
                    font.pixelSize: 21
                    font.weight: Font.Bold
                }
                Text { width: parent.width; text: mail.fromText; wrapMode: Text.Wrap; color: Theme.color.onSurface; font.pixelSize: 14 }
                Text { width: parent.width; text: mail.toText; wrapMode: Text.Wrap; color: Theme.color.onSurfaceVariant; font.pixelSize: 14 }
                Text { text: mail.dateText; color: Theme.color.onSurfaceVariant; font.pixelSize: 12 }

                Column {
                    id: conversation
                    objectName: "mailConversation"
                    property bool open: false
                    width: parent.width
                    visible: mail.conversation.length >= 2
                    topPadding: 6
                    AbstractButton {
                        id: conversationToggle
                        width: parent.width
                        height: 36
                        Accessible.role: Accessible.Button
                        Accessible.name: conversationTitle.text
                        Accessible.onPressAction: conversation.open = !conversation.open
                        onClicked: conversation.open = !conversation.open
                        contentItem: Row {
                            spacing: 6
                            AppIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: conversation.open ? "expand-less" : "expand-more"
                                size: 18
                                color: Theme.color.onSurfaceVariant
                            }
                            Text {
                                id: conversationTitle
                                anchors.verticalCenter: parent.verticalCenter
                                text: mail.conversation.length + " messages in this conversation"
                                color: Theme.color.onSurface
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                            }
                        }
                        background: Rectangle {
                            radius: 8
                            color: conversationToggle.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
                        }
                    }
                    Repeater {
                        model: conversation.open ? mail.conversation : []
                        delegate: AbstractButton {
                            id: entry
                            width: conversation.width
                            height: entryText.implicitHeight + 12
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.subject
                            Accessible.onPressAction: mail.showConversationMessage(modelData.id)
                            onClicked: mail.showConversationMessage(modelData.id)
                            background: Rectangle {
                                radius: 8
                                color: modelData.id === mail.shownId ? Theme.color.primaryContainer
                                     : entry.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06)
                                     : "transparent"
                            }
                            contentItem: Column {
                                id: entryText
                                leftPadding: 24
                                topPadding: 6
                                Text { width: entry.width - 32; text: modelData.subject; elide: Text.ElideRight; color: Theme.color.onSurface; font.pixelSize: 14 }
                                Text { width: entry.width - 32; visible: text.length > 0; text: modelData.preview; elide: Text.ElideRight; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                            }
                        }
                    }
                }

                Item { width: 1; height: 6 }
                Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
                Item { width: 1; height: 10 }

                MailHighlights {
                    width: parent.width
                    text: mail.highlightText
                    body: body
                }

                // The body (its HTML, else its plain text), drawn for the part of it that the list
                // shows. A long one is prepared away from the interface: meanwhile it shows that it
                // is loading (after a moment, so that a short one does not flicker).
                Item {
                    id: bodySlot
                    objectName: "mailBodySlot"
                    width: parent.width
                    height: body.loading ? (loadingMark.visible ? 48 : 0) : Math.max(1, body.documentHeight)
                    readonly property real slotTop: content.y + y
                    MailBodyView {
                        id: body
                        objectName: "mailBody"
                        width: parent.width
                        html: mail.html
                        plainBody: mail.plainText
                        textColor: Theme.color.onSurface
                        linkColor: Theme.color.secondary
                        selectionColor: Qt.rgba(Theme.color.primary.r, Theme.color.primary.g, Theme.color.primary.b, 0.3)
                        height: Math.max(1, Math.min(bodySlot.height, scroll.height))
                        y: Math.max(0, Math.min(scroll.contentY - bodySlot.slotTop, bodySlot.height - height))
                        viewportY: y
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Message body"
                    }
                    BusyIndicator {
                        id: loadingMark
                        objectName: "mailBodyLoading"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 36
                        height: 36
                        running: visible
                        visible: body.loading && loadingDelay.elapsed
                        Accessible.name: "Loading message body"
                    }
                    Timer {
                        id: loadingDelay
                        property bool elapsed: false
                        interval: 150
                        running: body.loading
                        onRunningChanged: if (running) elapsed = false
                        onTriggered: elapsed = true
                    }
                }

                Item { width: 1; height: 14; visible: mail.attachments.length > 0 || mail.attachmentsUnavailable }
                MailAttachmentHeading {
                    visible: mail.attachments.length > 0
                    count: mail.attachments.length
                }
                Text {
                    visible: mail.attachmentsUnavailable
                    text: "Some attachments could not be loaded."
                    color: Theme.color.error
                    font.pixelSize: 13
                }
                Flow {
                    objectName: "mailAttachments"
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: mail.attachments
                        delegate: MailAttachmentCard {
                            attachment: modelData.attachment
                            path: modelData.path
                        }
                    }
                }
            }
        }
    }
}
