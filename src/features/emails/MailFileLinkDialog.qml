import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// Shares one file as a private link: its name, the note, progress while the checksum, the lookup or
// the upload runs, the error, the stored files offered for reuse, and Cancel / Upload and insert link.
// A tap outside never closes it; while working nothing does.
Popup {
    id: dialog
    objectName: "mailFileLinkDialog"
    property MailFileLinkState linkState: null
    readonly property bool busy: !!linkState && (linkState.loading || linkState.working)
    parent: T.Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(450 + 48, parent ? parent.width - 32 : 498)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    padding: 24
    closePolicy: linkState && !linkState.working ? Popup.CloseOnEscape : Popup.NoAutoClose
    // Escape: the same as Cancel (the state refuses while working).
    onClosed: if (linkState && !linkState.finished) linkState.cancel()

    Connections {
        target: dialog.linkState
        function onClosed() { dialog.close() }
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Rectangle { radius: 20; color: Theme.color.surfaceContainerHigh; border.width: 1; border.color: Theme.color.outlineVariant }

    contentItem: Flickable {
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: body
            width: parent.width
            spacing: 14
            Text {
                width: parent.width
                text: "Share as a private file link"
                wrapMode: Text.Wrap
                color: Theme.color.onSurface
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "fileLinkName"
                width: parent.width
                text: dialog.linkState ? dialog.linkState.name : ""
                wrapMode: Text.WrapAnywhere
                color: Theme.color.onSurface
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: dialog.linkState ? dialog.linkState.note : ""
                wrapMode: Text.Wrap
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 13
            }
            KitProgressBar {
                objectName: "fileLinkProgress"
                width: parent.width
                visible: dialog.busy
                indeterminate: !dialog.linkState || dialog.linkState.progress < 0
                value: dialog.linkState ? Math.max(0, dialog.linkState.progress) : 0
                Accessible.name: "Upload progress"
            }
            Text {
                objectName: "fileLinkError"
                width: parent.width
                visible: text.length > 0
                text: dialog.linkState ? dialog.linkState.error : ""
                wrapMode: Text.Wrap
                color: Theme.color.error
                font.pixelSize: 13
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Repeater {
                model: dialog.linkState && !dialog.linkState.loading && dialog.linkState.checksum.length > 0
                       ? dialog.linkState.matches : []
                delegate: Row {
                    required property var modelData
                    required property int index
                    width: body.width
                    spacing: 12
                    Text {
                        width: parent.width - reuse.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(modelData.name === undefined ? "" : modelData.name)
                        elide: Text.ElideMiddle
                        color: Theme.color.onSurface
                        font.pixelSize: 14
                    }
                    KitButton {
                        id: reuse
                        objectName: "fileLinkReuse"
                        kind: "outlined"
                        text: "Reuse file"
                        enabled: !dialog.linkState.working
                        onClicked: dialog.linkState.reuse(index)
                    }
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                KitButton {
                    objectName: "fileLinkCancel"
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "text"
                    text: "Cancel"
                    enabled: !!dialog.linkState && !dialog.linkState.working
                    onClicked: dialog.linkState.cancel()
                }
                KitButton {
                    objectName: "fileLinkUpload"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!dialog.linkState && dialog.linkState.canUpload
                    text: "Upload and insert link"
                    enabled: !dialog.linkState.working
                    onClicked: dialog.linkState.upload()
                }
            }
        }
    }
}
