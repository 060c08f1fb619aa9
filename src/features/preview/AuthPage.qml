import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "authPage"

    Label {
        anchors.centerIn: parent
        text: "Sign in"
        Accessible.name: text
    }
}
