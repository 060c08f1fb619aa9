import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The reveal sheet: send the code, type it, see the credentials for a minute. Everything shown goes
// with this sheet's state.
Column {
    id: sheet
    objectName: "secretReveal"
    property var overlayRoute: null
    property alias workspace: revealState.workspace
    property alias resourceId: revealState.resourceId
    property alias kind: revealState.kind
    property alias revealPath: revealState.revealPath
    property alias verifyMethod: revealState.verifyMethod
    property alias challengeKey: revealState.challengeKey
    readonly property alias revealState: revealState
    width: parent ? parent.width : 480
    spacing: 16

    SecretRevealState { id: revealState }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Verify with the WhatsApp code sent to your registered phone. Credentials are hidden after one minute or when the app leaves the foreground."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
    Text {
        objectName: "secretRevealError"
        visible: revealState.error.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: revealState.error
        color: Theme.color.error
        font.pixelSize: 14
    }
    Column {
        visible: !revealState.revealed
        width: parent.width
        spacing: 16
        KitTextField {
            id: codeField
            objectName: "secretRevealCode"
            visible: revealState.awaitingCode
            width: Math.min(parent.width, 280)
            label: "Verification code"
            numeric: true
            text: revealState.code
            onEdited: function (typed) {
                revealState.code = typed
                if (text !== revealState.code) {
                    text = revealState.code
                    inputItem.cursorPosition = text.length
                }
            }
        }
        KitButton {
            objectName: "secretRevealSubmit"
            kind: "filled"
            enabled: !revealState.busy
            text: revealState.awaitingCode ? "Verify and reveal" : "Send verification code"
            onClicked: revealState.submit()
        }
    }
    Column {
        objectName: "secretRevealLines"
        visible: revealState.revealed
        width: parent.width
        spacing: 8
        Repeater {
            model: revealState.lines
            delegate: Row {
                id: line
                required property string modelData
                required property int index
                width: sheet.width
                spacing: 8
                // Plain text, not selectable: a selection would put the secret in the primary
                // selection, where it outlives the minute. Copy is the one way out.
                Text {
                    objectName: "secretRevealLine"
                    width: parent.width - copyButton.width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    text: line.modelData
                    color: Theme.color.onSurface
                    font.family: "monospace"
                    font.pixelSize: 14
                    Accessible.role: Accessible.StaticText
                    Accessible.name: line.modelData
                }
                // The clipboard gets a value only when the user asks for it, and loses it when the
                // credentials are hidden.
                KitButton {
                    id: copyButton
                    kind: "text"
                    iconName: "copy"
                    text: "Copy"
                    Accessible.name: "Copy " + line.modelData.split(": ")[0]
                    onClicked: revealState.copy(line.index)
                }
            }
        }
    }
    KitProgressBar {
        visible: revealState.busy
        width: parent.width
        indeterminate: true
    }
}
