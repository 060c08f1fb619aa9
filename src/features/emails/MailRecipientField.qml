import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// One list of recipients: every accepted address as a removable chip above a text field for what is
// still being typed. The owner's text (ownerText) is the one place it is kept; the field shows what
// that text says and hands every change back through edited().
Column {
    id: field
    property string label
    property string ownerText: ""
    signal edited(string text)
    readonly property alias fieldState: recipients
    readonly property alias input: input
    spacing: 6

    MailRecipientFieldState {
        id: recipients
        owner: field.ownerText
        onOwnerEdited: function (text) { field.edited(text) }
        onViewChanged: if (input.text !== typing) { input.text = typing; input.cursorPosition = input.text.length }
    }

    Text {
        text: field.label
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    Flow {
        width: parent.width
        visible: recipients.chips.length > 0
        spacing: 6
        Repeater {
            model: recipients.chips
            Rectangle {
                objectName: "recipientChip"
                required property string modelData
                height: 32
                width: Math.min(field.width, chipRow.implicitWidth + 20)
                radius: 16
                color: Theme.color.secondaryContainer
                Row {
                    id: chipRow
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    spacing: 2
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, field.width - 64)
                        text: modelData
                        elide: Text.ElideRight
                        color: Theme.color.onSecondaryContainer
                        font.pixelSize: 14
                    }
                    ShellIconButton {
                        visible: field.enabled
                        width: 26
                        height: 26
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "close"
                        tooltip: "Remove " + modelData
                        onClicked: recipients.remove(modelData)
                    }
                }
            }
        }
    }
    TextField {
        id: input
        objectName: "recipientInput"
        width: parent.width
        enabled: field.enabled
        placeholderText: field.label
        placeholderTextColor: Theme.color.onSurfaceVariant
        color: Theme.color.onSurface
        font.pixelSize: 15
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        selectByMouse: true
        leftPadding: Theme.inputPaddingH
        rightPadding: Theme.inputPaddingH
        Accessible.name: field.label
        background: Rectangle {
            implicitHeight: 44
            radius: Theme.controlRadius
            color: Theme.color.surface
            opacity: field.enabled ? 1 : 0.6
            border.width: input.activeFocus ? 2 : 1
            border.color: recipients.errorText.length > 0 ? Theme.color.error
                        : input.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
        }
        Keys.onPressed: function (event) {
            if (!field.enabled || input.inputMethodComposing)
                return
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.text === ",") {
                recipients.commit(input.text)
                event.accepted = true
            }
        }
        onTextEdited: recipients.typed(text)
    }
    Text {
        objectName: "recipientError"
        visible: recipients.errorText.length > 0
        text: recipients.errorText
        color: Theme.color.error
        font.pixelSize: 13
    }
}
