import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "liveBackupsPage"

    Label {
        anchors.centerIn: parent
        text: "Backups"
        Accessible.name: text
    }
}
