import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// Preview mode has no device backups.
Item {
    objectName: "previewBackupsNotice"

    Label {
        anchors.centerIn: parent
        text: "Device backups are available in the signed-in native app."
        // The control's own palette is black in either theme.
        color: Theme.color.onSurfaceVariant
        Accessible.name: text
    }
}
