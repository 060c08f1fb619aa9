import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The sample credentials of a preview database: always the sample host, user and password.
Column {
    id: sheet
    objectName: "sampleCredentials"
    property var overlayRoute: null
    property string databaseName
    property string host
    property string password
    signal copied()
    spacing: 16

    TextEdit {
        width: parent.width
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.color.onSurface
        selectionColor: Theme.color.primaryContainer
        selectedTextColor: Theme.color.onPrimaryContainer
        font.pixelSize: 15
        font.family: "monospace"
        text: "Host: " + sheet.host + "\nDatabase: " + sheet.databaseName + "\nUser: app_user\nPassword: " + sheet.password
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // Puts the password on the clipboard through a text control of its own.
    TextEdit {
        id: clip
        visible: false
        text: sheet.password
    }
    KitButton {
        objectName: "copySamplePassword"
        kind: "outlined"
        iconName: "copy"
        text: "Copy sample password"
        onClicked: {
            clip.selectAll()
            clip.copy()
            sheet.copied()
        }
    }
}
