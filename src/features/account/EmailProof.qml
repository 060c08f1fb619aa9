import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The code of an e-mail change. The service judges the code; a wrong one stays correctable.
Column {
    id: proof
    objectName: "emailProof"
    property var overlayRoute: null
    property alias challengeId: proofState.challengeId
    readonly property alias proofState: proofState
    spacing: 16
    width: parent ? parent.width : 400

    EmailProofState {
        id: proofState
        code: codeField.text
        onVerified: if (proof.overlayRoute) proof.overlayRoute.pop(true)
    }

    KitTextField {
        id: codeField
        objectName: "verificationCode"
        width: parent.width
        label: "Verification code"
        numeric: true
        message: proofState.errorText
        Component.onCompleted: inputItem.forceActiveFocus()
        // At most six characters, however they arrive.
        onTextChanged: if (text.length > 6) text = text.slice(0, 6)
    }

    KitButton {
        objectName: "verifyCode"
        kind: "filled"
        text: "Verify"
        enabled: !proofState.busy
        onClicked: proofState.verify()
    }
}
