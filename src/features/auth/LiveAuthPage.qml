import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Auth

// The live sign-in page: phone number and code, the SMS proof, browser sign-in and registration.
// The logic is LiveAuthPageState's; this file lays the steps out.
Item {
    id: page
    objectName: "liveAuthPage"

    LiveAuthPageState {
        id: auth
        objectName: "liveAuthState"
        viewItem: page
        onNotice: function (text) { Feedback.show(text) }
    }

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
                objectName: "authColumn"
                width: Math.min(380, parent.width - 40)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(32, (parent.height - implicitHeight) / 2)
                spacing: 16

                BrandLogo {
                    width: 205
                    anchors.horizontalCenter: parent.horizontalCenter
                }

                Label {
                    objectName: "authTitle"
                    width: parent.width
                    text: auth.title
                    font.pointSize: 26
                    font.bold: true
                    color: Theme.color.onSurface
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }

                Label {
                    objectName: "authError"
                    width: parent.width
                    visible: auth.error.length > 0
                    text: auth.error
                    color: Theme.color.error
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                // Phone step.
                Column {
                    objectName: "phoneStep"
                    width: parent.width
                    spacing: 14
                    visible: auth.step === "phone"

                    Row {
                        width: parent.width
                        spacing: 10
                        AuthTextField {
                            id: countryField
                            objectName: "countryCodeField"
                            width: 92
                            label: "Code"
                            text: auth.countryCode
                            enabled: !auth.busy
                            inputMethodHints: Qt.ImhDialableCharactersOnly
                            validator: RegularExpressionValidator { regularExpression: /^\+?\d{0,4}$/ }
                            onTextEdited: auth.countryCode = text
                        }
                        AuthTextField {
                            objectName: "phoneField"
                            width: parent.width - countryField.width - parent.spacing
                            label: "Phone number"
                            text: auth.phone
                            enabled: !auth.busy
                            maximumLength: 14
                            inputMethodHints: Qt.ImhDialableCharactersOnly
                            validator: RegularExpressionValidator { regularExpression: /^\d{0,14}$/ }
                            onTextEdited: auth.phone = text
                        }
                    }

                    OtpRequestButtons {
                        width: parent.width
                        busy: auth.busy
                        onRequest: function (channel) { auth.send(channel) }
                    }

                    Row {
                        width: parent.width
                        spacing: 10
                        AuthButton {
                            objectName: "googleButton"
                            kind: "outlined"
                            width: (parent.width - parent.spacing) / 2
                            text: "Google"
                            enabled: !auth.busy
                            onClicked: auth.browser()
                        }
                        AuthButton {
                            objectName: "githubButton"
                            kind: "outlined"
                            width: (parent.width - parent.spacing) / 2
                            text: "GitHub"
                            enabled: !auth.busy
                            onClicked: auth.browser()
                        }
                    }

                    Label {
                        width: parent.width
                        text: "SMS and WhatsApp verification stay in the app. Google and GitHub use secure external sign-in."
                        font.pointSize: 12
                        color: Theme.color.onSurfaceVariant
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Accessible.name: text
                    }
                }

                // Steps other than the first are built when they open.
                // Code step.
                Loader {
                    width: parent.width
                    active: auth.step === "code"
                    visible: active
                    sourceComponent: Component {
                        Column {
                            objectName: "codeStep"
                            width: parent.width
                            spacing: 14

                            AuthTextField {
                                objectName: "codeField"
                                width: parent.width
                                label: "Verification code"
                                text: auth.code
                                enabled: !auth.busy
                                maximumLength: 6
                                inputMethodHints: Qt.ImhDigitsOnly
                                validator: RegularExpressionValidator { regularExpression: /^\d{0,6}$/ }
                                onTextEdited: auth.code = text
                                onAccepted: auth.verify()
                            }
                            AuthButton {
                                objectName: "verifyButton"
                                width: parent.width
                                text: "Verify & continue"
                                enabled: !auth.busy
                                onClicked: auth.verify()
                            }
                            Row {
                                anchors.horizontalCenter: parent.horizontalCenter
                                spacing: 8
                                AuthButton {
                                    objectName: "resendButton"
                                    kind: "text"
                                    text: "Resend code"
                                    enabled: !auth.busy
                                    onClicked: auth.resend()
                                }
                                AuthButton {
                                    objectName: "changeNumberButton"
                                    kind: "text"
                                    text: "Change number"
                                    enabled: !auth.busy
                                    onClicked: auth.changeNumber()
                                }
                            }
                        }
                    }
                }

                // Registration step.
                Loader {
                    width: parent.width
                    active: auth.step === "registration"
                    visible: active
                    sourceComponent: Component {
                        Column {
                            objectName: "registrationStep"
                            width: parent.width
                            spacing: 12

                            AuthTextField {
                                objectName: "emailField"
                                width: parent.width
                                label: "Email address"
                                text: auth.email
                                enabled: !auth.busy
                                inputMethodHints: Qt.ImhEmailCharactersOnly
                                onTextEdited: auth.email = text
                            }
                            Flow {
                                width: parent.width
                                spacing: 4
                                Repeater {
                                    model: auth.documentTitles
                                    AuthButton {
                                        required property string rowText
                                        required property int index
                                        kind: "text"
                                        leftPadding: 8
                                        rightPadding: 8
                                        text: rowText
                                        onClicked: page.openDocument(index)
                                    }
                                }
                            }
                            CheckBox {
                                id: acceptBox
                                objectName: "acceptTermsBox"
                                width: parent.width
                                text: "I accept the current terms and privacy policies"
                                checked: auth.accepted
                                enabled: !auth.busy
                                onToggled: auth.accepted = checked
                                Accessible.name: text
                                Accessible.onPressAction: toggle()
                                contentItem: Label {
                                    leftPadding: acceptBox.indicator.width + acceptBox.spacing
                                    text: acceptBox.text
                                    color: Theme.color.onSurface
                                    wrapMode: Text.Wrap
                                    verticalAlignment: Text.AlignVCenter
                                }
                                indicator: Rectangle {
                                    x: acceptBox.leftPadding
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 20
                                    height: 20
                                    radius: 4
                                    color: acceptBox.checked ? Theme.color.primary : "transparent"
                                    border.width: 2
                                    border.color: acceptBox.checked ? Theme.color.primary : Theme.color.onSurfaceVariant
                                    AppIcon {
                                        anchors.centerIn: parent
                                        visible: acceptBox.checked
                                        name: "check"
                                        size: 16
                                        color: Theme.color.onPrimary
                                    }
                                }
                            }
                            AuthButton {
                                objectName: "createAccountButton"
                                width: parent.width
                                text: "Create account"
                                enabled: !auth.busy
                                onClicked: auth.registerAccount()
                            }
                        }
                    }
                }

                // Continue-registration step.
                Loader {
                    width: parent.width
                    active: auth.step === "continue"
                    visible: active
                    sourceComponent: Component {
                        Column {
                            objectName: "continueStep"
                            width: parent.width
                            spacing: 14

                            Label {
                                width: parent.width
                                text: "Your phone is verified. Continue to registration."
                                color: Theme.color.onSurface
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                Accessible.name: text
                            }
                            AuthButton {
                                objectName: "continueRegistrationButton"
                                width: parent.width
                                text: "Continue registration"
                                enabled: !auth.busy
                                onClicked: auth.loadRegistrationTerms()
                            }
                        }
                    }
                }

                KitProgressBar {
                    objectName: "authProgress"
                    width: parent.width
                    visible: auth.busy
                    indeterminate: true
                    background: Rectangle {
                        implicitHeight: 4
                        radius: 2
                        color: Theme.color.primaryContainer
                    }
                }
            }
        }
    }

    // A document's reading sheet, titled with the document's title.
    function openDocument(index) {
        auth.showDocument(index);
        return AppBottomSheet.show(page, termsSheet, auth.documentTitle(index));
    }
    Component {
        id: termsSheet
        Column {
            objectName: "termsSheet"
            property var overlayRoute: null
            spacing: 12
            Repeater {
                model: auth.shownDocument
                Label {
                    required property string rowText
                    width: parent ? parent.width : 0
                    text: rowText
                    color: Theme.color.onSurface
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }
}
