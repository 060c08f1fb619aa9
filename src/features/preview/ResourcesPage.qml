import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "resourcesPage"
    property string kind

    Label {
        anchors.centerIn: parent
        text: "Ridira"
        Accessible.name: text
    }
}
