import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "emailsPage"

    Label {
        anchors.centerIn: parent
        text: "Emails"
        Accessible.name: text
    }
}
