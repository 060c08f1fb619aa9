import QtQuick
import CorvaneRidira.Kit

// "Restore a backup" when there is nothing to restore.
Column {
    id: panel
    objectName: "noBackupsToRestore"
    property var overlayRoute: null
    spacing: 12
    topPadding: 24
    bottomPadding: 24
    AppIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "history"
        size: 48
        color: Theme.color.onSurfaceVariant
    }
    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: "No backups to restore yet."
        color: Theme.color.onSurface
        font.pixelSize: 15
        Accessible.name: text
    }
}
