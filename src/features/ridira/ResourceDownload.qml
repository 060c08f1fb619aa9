import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// "Download backup": the artifact is streamed into a new file of a folder the user picks; a file of
// that name already there is never replaced: the download fails with the writer's message.
Column {
    id: download
    objectName: "resourceDownload"
    property string path
    property string fileName
    spacing: 8

    ResourceDownloadState {
        id: runner
        path: download.path
        fileName: download.fileName
    }
    Text {
        objectName: "downloadError"
        visible: runner.error.length > 0
        width: Math.max(implicitWidth, 200)
        wrapMode: Text.Wrap
        text: runner.error
        color: Theme.color.error
        font.pixelSize: 14
    }
    Row {
        spacing: 12
        KitButton {
            objectName: "downloadBackup"
            kind: "outlined"
            iconName: "download"
            text: runner.busy ? "Downloading\u2026" : "Download backup"
            enabled: !runner.busy
            onClicked: runner.start()
        }
        Text {
            objectName: "downloadProgress"
            visible: runner.progressText.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: runner.progressText
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }
}
