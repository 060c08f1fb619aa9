import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The profile page: the profile record beside the account's actions (name, e-mail with a proof
// code, photo, sign-out).
ResponsiveCards {
    id: profile
    objectName: "accountProfile"
    property AccountPageState pageState
    width: parent ? parent.width : 800
    minWidth: 380
    maxColumns: 2

    SectionCard {
        title: "Your profile"
        ApiContent {
            objectName: "profileRecord"
            width: parent.width
            path: "/api/v1/auth/profile"
        }
    }

    SectionCard {
        title: "Manage your account"
        Flow {
            width: parent.width
            spacing: 12
            KitButton {
                objectName: "editProfile"
                kind: "outlined"
                text: "Edit profile"
                onClicked: editAction.trigger()
            }
            KitButton {
                objectName: "changeEmail"
                kind: "outlined"
                text: "Change email"
                onClicked: emailAction.trigger()
            }
            KitButton {
                objectName: "uploadPhoto"
                kind: "outlined"
                iconName: "image"
                text: "Upload profile photo"
                enabled: !profile.pageState.busy
                onClicked: profile.pageState.uploadPhoto()
            }
        }
        KitButton {
            objectName: "signOut"
            kind: "text"
            iconName: "logout"
            text: "Sign out"
            enabled: !profile.pageState.busy
            onClicked: profile.pageState.signOut()
        }
    }

    OverlayAction {
        id: editAction
        label: "Edit profile"
        handler: function () {
            var fields = [{ key: "displayName", label: "Display name", initial: profile.pageState.displayName, required: true }]
            return KitSheets.apiForm(profile, fields, "/api/v1/native/auth/profile", "Edit profile", {
                onSaved: function () { profile.pageState.reloadIdentity() }
            })
        }
    }

    OverlayAction {
        id: emailAction
        label: "Verify email"
        handler: function () {
            var fields = [{ key: "email", label: "Email address", required: true }]
            var saved = null
            return KitSheets.apiForm(profile, fields, "/api/v1/native/auth/email", "Verify email", {
                defaults: { action: "request" },
                onSaved: function (data) { saved = data === undefined ? null : data }
            }).then(function () {
                if (saved === null || !profile.visible)
                    return
                var challenge = profile.pageState.challengeOf(saved)
                if (challenge.length === 0) {
                    profile.pageState.challengeMissing()
                    return
                }
                return AppBottomSheet.show(profile, proofSheet, "Enter email verification code", {
                    contentProperties: { challengeId: challenge }
                })
            })
        }
    }

    Component {
        id: proofSheet
        EmailProof {}
    }
}
