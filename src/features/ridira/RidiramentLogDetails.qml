import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// An application's deployment log as one block of selectable monospace text, its last part only
// when it is long (the text view stays quick with a log of megabytes).
Column {
    id: logView
    objectName: "deploymentLog"
    property var reply
    width: parent ? parent.width : 600
    spacing: 0

    ApplicationTools { id: tools }
    readonly property var log: tools.deploymentLog(reply === undefined ? null : reply)

    Column {
        visible: logView.log.text.length === 0
        width: parent.width
        topPadding: 40
        bottomPadding: 40
        spacing: 16
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "code"
            size: 36
            color: Theme.color.onSurfaceVariant
        }
        Text {
            objectName: "noDeploymentLogs"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No deployment logs yet."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 15
        }
    }
    Column {
        visible: logView.log.text.length > 0
        width: parent.width
        spacing: 12
        Text {
            text: "Ridirament logs"
            color: Theme.color.onSurface
            font.pixelSize: 16
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: Math.min(520, logText.contentHeight + 32)
            radius: 12
            color: Theme.color.surfaceContainerLowest
            border.width: 1
            border.color: Theme.color.outlineVariant
            Flickable {
                id: logScroll
                objectName: "deploymentLogScroll"
                anchors.fill: parent
                anchors.margins: 16
                contentWidth: width
                contentHeight: logText.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                TextEdit {
                    id: logText
                    objectName: "deploymentLogText"
                    width: logScroll.width
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    text: logView.log.text
                    color: Theme.color.onSurface
                    selectionColor: Theme.color.primaryContainer
                    selectedTextColor: Theme.color.onPrimaryContainer
                    font.family: "monospace"
                    font.pixelSize: 13
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Ridirament logs"
                    Accessible.readOnly: true
                }
            }
        }
        Text {
            objectName: "deploymentLogCut"
            visible: logView.log.cut
            text: "Showing the most recent log output."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }
}
