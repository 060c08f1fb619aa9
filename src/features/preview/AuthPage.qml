import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The preview sign-in: phone number, the preview code and an optional registration. Nothing is
// sent; signing in only changes the view-state store. Flow and step live in the address.
Item {
    id: page
    objectName: "authPage"

    PreviewAuthState { id: auth }

    // Page-only state: starts afresh whenever the page is made.
    property string country: "India (+91)"
    property bool busy: false
    property bool accepted: false
    property string channel: "SMS"
    property bool alive: true
    Component.onDestruction: alive = false

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function addressValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = page.location.length >= 0 ? ViewLinks.value(key) : null
        return v === null || v === undefined ? "" : String(v)
    }
    readonly property bool registering: addressValue("flow") === "register"
    readonly property int step: {
        var s = addressValue("step")
        return s === "verify" ? 1 : s === "register" ? 2 : 0
    }
    readonly property string dialCode: auth.dialCode(country)

    // A link straight to the code or the details step starts from the sample phone number.
    onStepChanged: fillSamplePhone()
    Component.onCompleted: fillSamplePhone()
    function fillSamplePhone() {
        if (step > 0 && phoneField.text.length === 0)
            phoneField.text = auth.samplePhone
    }

    function setStep(n) {
        ViewLinks.update({ step: n === 1 ? "verify" : n === 2 ? "register" : null })
    }
    function validatePhone() {
        phoneField.message = auth.phoneError(page.dialCode, phoneField.text)
        return phoneField.message.length === 0
    }
    function send(channel) {
        if (page.busy || !validatePhone())
            return
        page.busy = true
        page.channel = channel
        sendWait.restart()
    }
    Timer {
        id: sendWait
        interval: 550
        onTriggered: {
            if (!page.alive)
                return
            page.busy = false
            page.setStep(1)
        }
    }
    function finish() {
        auth.finish(page.dialCode, phoneField.text, page.registering, nameField.text, emailField.text,
                    page.addressValue("next"))
    }
    function verify() {
        codeField.message = auth.codeError(codeField.text)
        if (codeField.message.length > 0)
            return
        if (page.registering)
            page.setStep(2)
        else
            page.finish()
    }
    function createAccount() {
        nameField.message = auth.nameError(nameField.text)
        emailField.message = auth.emailError(emailField.text)
        if (nameField.message.length === 0 && emailField.message.length === 0)
            page.finish()
    }
    function policy() {
        return AppBottomSheet.show(page, policySheet, "Terms & privacy preview", { width: "md" }).then(function (value) {
            if (value === true && page.alive)
                page.accepted = true
        })
    }
    function selectCountry() {
        var options = auth.countries.map(function (label) { return SearchableSelect.option(label, { icon: "language" }) })
        return SearchableSelect.show(page, options, "Country calling code", { selected: [page.country] }).then(function (ids) {
            if (ids && ids.length > 0 && page.alive)
                page.country = String(ids[0])
        })
    }
    function provider(name) {
        return KitSheets.confirmAction(page, name + " sign-in preview",
                                       "This opens a sample account. No connection to " + name + " is made.",
                                       { action: "Open demo" }).then(function (yes) {
            if (yes === true && page.alive) {
                phoneField.text = auth.samplePhone
                page.finish()
            }
        })
    }

    OverlayRestore { label: "Terms & privacy preview"; handler: function () { return page.policy() } }
    OverlayRestore { label: "Country calling code"; handler: function () { return page.selectCountry() } }
    OverlayAction { id: googleAction; label: "Google sign-in preview"; handler: function () { return page.provider("Google") } }
    OverlayAction { id: githubAction; label: "GitHub sign-in preview"; handler: function () { return page.provider("GitHub") } }

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Item {
            id: content
            width: scroller.width
            height: Math.max(scroller.height, column.implicitHeight + 64)

            Column {
                id: column
                objectName: "previewAuthColumn"
                width: Math.min(360, parent.width - 40)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(32, (parent.height - implicitHeight) / 2)
                spacing: 16

                BrandLogo {
                    width: 205
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Label {
                    objectName: "authHeadline"
                    width: parent.width
                    text: page.step === 1 ? "Check your phone"
                        : page.step === 2 ? "Complete your account"
                        : page.registering ? "Create your account" : "Welcome back"
                    font.pixelSize: 28
                    font.bold: true
                    color: Theme.color.onSurface
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    objectName: "authLine"
                    width: parent.width
                    text: page.step === 1 ? page.channel + " verification for " + page.dialCode + " " + phoneField.text
                                          : "Your workspace, wherever you are."
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }

                // Step 0: the phone number.
                Column {
                    visible: page.step === 0
                    width: parent.width
                    spacing: 14
                    Row {
                        width: parent.width
                        spacing: 8
                        KitButton {
                            id: dialButton
                            objectName: "dialCodeButton"
                            kind: "outlined"
                            y: phoneField.height - height
                            text: page.dialCode + " \u25BE"
                            Accessible.name: "Country calling code " + page.dialCode
                            onClicked: page.selectCountry()
                        }
                        KitTextField {
                            id: phoneField
                            objectName: "phoneField"
                            width: parent.width - dialButton.width - 8
                            label: "Phone number"
                            numeric: true
                            // Digits only, at most 14, as they are typed.
                            onTextChanged: {
                                var clean = text.replace(/[^0-9]/g, "").slice(0, 14)
                                if (clean !== text)
                                    text = clean
                            }
                            onEdited: message = ""
                        }
                    }
                    OtpRequestButtons {
                        width: parent.width
                        busy: page.busy
                        onRequest: function (channel) { page.send(channel) }
                    }
                    Row {
                        width: parent.width
                        spacing: 12
                        Rectangle { width: (parent.width - orText.width - 24) / 2; height: 1; color: Theme.color.outlineVariant; anchors.verticalCenter: parent.verticalCenter }
                        Text { id: orText; text: "or continue with"; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                        Rectangle { width: (parent.width - orText.width - 24) / 2; height: 1; color: Theme.color.outlineVariant; anchors.verticalCenter: parent.verticalCenter }
                    }
                    Row {
                        width: parent.width
                        spacing: 12
                        KitButton {
                            objectName: "googleButton"
                            kind: "outlined"
                            width: (parent.width - 12) / 2
                            text: "Google"
                            onClicked: googleAction.trigger()
                        }
                        KitButton {
                            objectName: "githubButton"
                            kind: "outlined"
                            width: (parent.width - 12) / 2
                            text: "GitHub"
                            onClicked: githubAction.trigger()
                        }
                    }
                    KitButton {
                        objectName: "flowSwitch"
                        kind: "text"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.registering ? "Already have an account? Sign in" : "New to Corvane Ridira? Create an account"
                        onClicked: ViewLinks.update({ flow: page.registering ? null : "register", step: null })
                    }
                }

                // Step 1: the preview code.
                Column {
                    visible: page.step === 1
                    width: parent.width
                    spacing: 14
                    KitTextField {
                        id: codeField
                        objectName: "codeField"
                        width: parent.width
                        label: "Verification code"
                        numeric: true
                        onTextChanged: {
                            var clean = text.replace(/[^0-9]/g, "").slice(0, 6)
                            if (clean !== text)
                                text = clean
                        }
                        onEdited: message = ""
                    }
                    Text {
                        width: parent.width
                        text: "Preview code: 570829 \u00B7 No message was sent"
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    KitButton {
                        objectName: "verifyButton"
                        width: parent.width
                        text: "Verify & continue"
                        onClicked: page.verify()
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        KitButton {
                            objectName: "resendButton"
                            kind: "text"
                            text: "Resend code"
                            onClicked: {
                                codeField.text = ""
                                Feedback.show("Preview code is 570829")
                            }
                        }
                        KitButton {
                            objectName: "changePhoneButton"
                            kind: "text"
                            text: "Change phone number"
                            onClicked: page.setStep(0)
                        }
                    }
                }

                // Step 2: the account details.
                Column {
                    visible: page.step === 2
                    width: parent.width
                    spacing: 14
                    KitTextField {
                        id: nameField
                        objectName: "nameField"
                        width: parent.width
                        label: "Full name"
                        onEdited: message = ""
                    }
                    KitTextField {
                        id: emailField
                        objectName: "emailField"
                        width: parent.width
                        label: "Email address"
                        onEdited: message = ""
                    }
                    KitButton {
                        objectName: "policyButton"
                        kind: "text"
                        iconName: page.accepted ? "check" : "document"
                        text: page.accepted ? "Terms & privacy accepted" : "Review terms & privacy"
                        onClicked: page.policy()
                    }
                    KitButton {
                        objectName: "createAccountButton"
                        width: parent.width
                        text: "Create account"
                        enabled: page.accepted
                        onClicked: page.createAccount()
                    }
                }

                Text {
                    width: parent.width
                    text: "Interactive preview. Authentication is simulated."
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Component {
        id: policySheet
        Column {
            id: policy
            objectName: "policySheet"
            property var overlayRoute: null
            property bool reviewed: false
            spacing: 14
            Text {
                width: parent.width
                text: "Sample policy for testing registration. This is not the published legal agreement."
                color: Theme.color.onSurface
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
            Repeater {
                model: ["Your account", "Workspace access", "Privacy", "Data storage", "Acceptable use", "Account controls"]
                delegate: Column {
                    required property string modelData
                    width: policy.width
                    spacing: 4
                    Text { text: modelData; font.bold: true; font.pixelSize: 15; color: Theme.color.onSurface }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: Theme.color.onSurfaceVariant
                        text: "This offline preview demonstrates how you will review account policies. No personal information is transmitted. All changes exist only in memory and are cleared when the application restarts. Review each section before continuing."
                    }
                }
            }
            CheckBox {
                id: reviewBox
                objectName: "policyReviewed"
                text: "I have reviewed the policy preview"
                checked: policy.reviewed
                onCheckedChanged: policy.reviewed = checked
                Accessible.name: text
                Accessible.onPressAction: reviewBox.toggle()
                contentItem: Text {
                    leftPadding: reviewBox.indicator.width + 8
                    text: reviewBox.text
                    color: Theme.color.onSurface
                    font.pixelSize: 14
                    verticalAlignment: Text.AlignVCenter
                }
            }
            KitButton {
                objectName: "policyAccept"
                text: "Accept & continue"
                enabled: policy.reviewed
                onClicked: if (policy.overlayRoute) policy.overlayRoute.pop(true)
            }
        }
    }
}
