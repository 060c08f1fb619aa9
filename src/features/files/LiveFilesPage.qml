import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "liveFilesPage"
    property var spaceId: null
    property string title: "File Manager"

    Label {
        anchors.centerIn: parent
        text: title
        Accessible.name: text
    }
}
