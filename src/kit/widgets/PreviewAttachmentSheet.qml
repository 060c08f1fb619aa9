import QtQuick
import CorvaneRidira.Kit

// The sample attachment of preview mode. Its download writes nothing.
Column {
    id: sheet
    objectName: "previewAttachment"
    property var overlayRoute: null
    spacing: 16
    AppIcon {
        name: "document"
        size: 64
        color: Theme.color.primary
    }
    Text {
        text: "Sample document preview"
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: Theme.color.onSurface
    }
    Text {
        text: "Project overview\n\nThis is the offline sample attachment. Your actual documents will appear here when storage is connected."
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: Theme.color.onSurface
    }
    KitButton {
        objectName: "downloadPreview"
        kind: "outlined"
        iconName: "download"
        text: "Download preview"
        onClicked: Feedback.show("Download preview \u00B7 No file was written")
    }
}
