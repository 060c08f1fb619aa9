import QtQuick
import QtQuick.Controls.Basic

// Stands in until this area's page is built.
Item {
    objectName: "liveAccountPage"
    property string page

    Label {
        anchors.centerIn: parent
        text: "Account"
        Accessible.name: text
    }
}
