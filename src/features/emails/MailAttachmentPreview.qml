import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The preview of one attachment: the picture (zoom with the wheel or the buttons, pan by dragging),
// the text of a text or JSON file, or a note for other formats.
Popup {
    id: dialog
    objectName: "mailAttachmentPreview"
    property var tile
    property var shareHandler: null
    parent: T.Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(640 + 48, parent ? parent.width - 32 : 688)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property real zoom: 1
    onOpened: zoom = 1

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Rectangle { radius: 20; color: Theme.color.surfaceContainerHigh; border.width: 1; border.color: Theme.color.outlineVariant }

    contentItem: Column {
        spacing: 16
        Text {
            width: parent.width
            text: dialog.tile ? dialog.tile.name : ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.color.onSurface
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Item {
            id: box
            width: parent.width
            height: (dialog.parent ? dialog.parent.height : 720) * 0.55
            readonly property string status: dialog.tile ? dialog.tile.previewStatus : ""

            BusyIndicator { anchors.centerIn: parent; running: box.status === "loading"; visible: running }
            Text {
                anchors.centerIn: parent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: text.length > 0
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
                text: box.status === "failed" ? "Unable to load the preview."
                    : box.status === "other" ? "Preview is unavailable for this format. Download the file to open it."
                    : box.status === "badImage" ? "Unable to display this image."
                    : ""
            }
            Flickable {
                id: imageFlick
                anchors.fill: parent
                visible: box.status === "image"
                clip: true
                contentWidth: Math.max(width, width * dialog.zoom)
                contentHeight: Math.max(height, height * dialog.zoom)
                Loader {
                    active: box.status === "image"
                    sourceComponent: MailImageView {
                        width: imageFlick.contentWidth
                        height: imageFlick.contentHeight
                        image: dialog.tile.previewImage
                        Accessible.role: Accessible.Graphic
                        Accessible.name: dialog.tile.name
                    }
                }
                WheelHandler {
                    acceptedModifiers: Qt.ControlModifier
                    onWheel: function (event) { dialog.zoom = Math.max(1, Math.min(8, dialog.zoom * (event.angleDelta.y > 0 ? 1.25 : 0.8))) }
                }
            }
            Row {
                anchors { right: parent.right; bottom: parent.bottom; margins: 4 }
                visible: box.status === "image"
                ShellIconButton { iconName: "add"; tooltip: "Zoom in"; onClicked: dialog.zoom = Math.min(8, dialog.zoom * 1.25) }
                ShellIconButton { iconName: "close"; tooltip: "Reset zoom"; visible: dialog.zoom > 1; onClicked: dialog.zoom = 1 }
            }
            ScrollView {
                anchors.fill: parent
                visible: box.status === "text"
                clip: true
                TextArea {
                    objectName: "attachmentPreviewText"
                    text: box.status === "text" ? dialog.tile.previewText : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    color: Theme.color.onSurface
                    font.family: "monospace"
                    font.pixelSize: 13
                    background: null
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            KitButton {
                visible: !!dialog.shareHandler
                kind: "text"
                iconName: "link"
                text: "Share as a private link"
                onClicked: { dialog.close(); dialog.shareHandler() }
            }
            KitButton {
                kind: "outlined"
                iconName: "download"
                text: "Download"
                onClicked: dialog.tile.downloadPreview()
            }
            KitButton {
                text: "Close"
                onClicked: dialog.close()
            }
        }
    }
}
