import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira
import QtQuick.Controls.Basic

// Shown for a location that no route builds.
Item {
    id: page
    objectName: "unknownLocationPage"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "This screen is unavailable."
            Accessible.name: text
        }

        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "openEmailsButton"
            text: "Open Emails"
            flat: true
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: ViewLinks.go("/emails")
        }
    }
}
