import QtQuick
import CorvaneRidira.Kit

// One object: its record, Download into a folder of this computer, and Share.
Column {
    id: sheet
    objectName: "fileDetailsSheet"
    property var overlayRoute: null
    property var filesPage: null
    property var row: null
    width: parent ? parent.width : 360
    spacing: 16

    AppIcon {
        name: "document"
        size: 40
        color: Theme.color.primary
    }
    DataDetails {
        width: parent.width
        data: sheet.row
    }
    Row {
        spacing: 8
        KitButton {
            objectName: "downloadFile"
            kind: "filled"
            iconName: "download"
            text: "Download"
            onClicked: sheet.filesPage.download(sheet.row, "")
        }
        KitButton {
            objectName: "shareFile"
            kind: "outlined"
            iconName: "share"
            text: "Share"
            onClicked: sheet.filesPage.share(sheet.row)
        }
    }
}
