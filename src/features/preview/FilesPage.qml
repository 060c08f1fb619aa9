import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "filesPage"

    Label {
        anchors.centerIn: parent
        text: "Files"
        Accessible.name: text
    }
}
