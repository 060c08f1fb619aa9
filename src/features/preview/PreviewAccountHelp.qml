import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// Help for the preview: a welcome, four questions of which the address's `topic` holds the open
// one, and a support request kept as a local notification.
PageContent {
    id: help
    objectName: "previewHelp"
    required property Item host
    required property PreviewAccountState account
    title: "Help & support"
    pairCards: false
    maxWidth: 1280

    SectionCard {
        title: "Welcome to Corvane Ridira"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Use Emails for communication, Files to browse your file managers, and Ridira to manage applications, databases, spaces and domains."
            color: Theme.color.onSurface
            font.pixelSize: 14
        }
    }

    Column {
        id: questions
        Repeater {
            model: [
                ["How do I switch workspace?", "Select the workspace name in the top bar. Each workspace keeps its own preview records."],
                ["Where are my spaces?", "Spaces are in Ridira. Files shows your file managers."],
                ["How do backups work?", "Automatic device backup is planned for a later phase. Database snapshots here are simulated."],
                ["Is this connected to my account?", "This is an offline UI prototype. No account, server or bucket is connected."]
            ]
            delegate: KitCard {
                id: question
                width: questions.width
                required property var modelData
                required property int index
                readonly property bool open: help.account.topic === index
                objectName: "question-" + index
                AbstractButton {
                    id: header
                    text: question.modelData[0]
                    width: parent.width
                    implicitHeight: Math.max(40, questionText.implicitHeight + 8)
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: header.clicked()
                    onClicked: ViewLinks.update({ topic: question.open ? null : String(question.index) })
                    background: Rectangle {
                        color: "transparent"
                        radius: Theme.controlRadius
                        border.width: header.visualFocus ? 2 : 0
                        border.color: Theme.color.primary
                    }
                    contentItem: Item {
                        Text {
                            id: questionText
                            anchors.left: parent.left
                            anchors.right: mark.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: header.text
                            wrapMode: Text.Wrap
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: Theme.color.onSurface
                        }
                        AppIcon {
                            id: mark
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: question.open ? "expand-less" : "expand-more"
                            size: 22
                            color: Theme.color.onSurfaceVariant
                        }
                    }
                }
                Text {
                    objectName: "answer-" + question.index
                    visible: question.open
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: question.modelData[1]
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 14
                }
            }
        }
    }

    Item {
        implicitHeight: contact.implicitHeight + 16
        KitButton {
            id: contact
            objectName: "contactSupport"
            kind: "outlined"
            text: "Contact support preview"
            onClicked: support.trigger()
        }
        OverlayAction {
            id: support
            label: "Support request preview"
            handler: function () {
                var workspace = help.account.workspace
                var account = help.account
                var host = help.host
                return KitSheets.editForm(host, [
                    { label: "Subject", value: "" },
                    { label: "Message", value: "", multiline: true }
                ], "Support request preview", { submit: "Save request preview" }).then(function (result) {
                    if (!result)
                        return
                    account.saveSupportRequest(workspace, result)
                    if (host.visible)
                        Feedback.show("Request saved locally - Not sent")
                })
            }
        }
    }
}
