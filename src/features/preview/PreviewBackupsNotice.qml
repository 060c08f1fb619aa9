import QtQuick
import QtQuick.Controls.Basic

// Preview mode has no device backups.
Item {
    objectName: "previewBackupsNotice"

    Label {
        anchors.centerIn: parent
        text: "Device backups are available in the signed-in native app."
        Accessible.name: text
    }
}
