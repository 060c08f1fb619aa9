import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The sample profile: the person, the signed-in devices and the linked sign-in providers.
PageContent {
    id: profile
    objectName: "previewProfile"
    required property Item host
    required property PreviewAccountState account
    title: "Profile"
    subtitle: "Manage your personal account."
    pairCards: false
    maxWidth: 1280

    // One column of sections: the page lays out its direct children once.
    Column {
        id: sections

        SectionCard {
            width: sections.width
            Row {
                spacing: 16
                Rectangle {
                    objectName: "avatar"
                    width: 64
                    height: 64
                    radius: 32
                    color: Theme.color.primaryContainer
                    Text {
                        anchors.centerIn: parent
                        text: profile.account.initials
                        font.pixelSize: 24
                        font.weight: Font.DemiBold
                        color: Theme.color.onPrimaryContainer
                        Accessible.name: text
                    }
                }
            }
            DetailRow { width: parent.width; label: "Name"; value: profile.account.name }
            DetailRow { width: parent.width; label: "Email"; value: profile.account.email }
            DetailRow { width: parent.width; label: "Phone"; value: profile.account.phone }
            KitButton {
                objectName: "editProfile"
                kind: "outlined"
                text: "Edit profile"
                onClicked: editProfile.trigger()
            }
            OverlayAction {
                id: editProfile
                label: "Edit profile"
                handler: function () {
                    var account = profile.account
                    return KitSheets.editForm(profile.host, [
                        { label: "Name", value: account.name },
                        { label: "Email", value: account.email }
                    ], "Edit profile").then(function (result) {
                        if (result)
                            account.editProfile(result)
                    })
                }
            }
        }

        SectionCard {
            width: sections.width
            title: "Active sessions"
            Repeater {
                model: profile.account.sessions
                delegate: PreviewResourceRow {
                    id: sessionRow
                    required property string modelData
                    readonly property bool current: profile.account.isCurrentSession(modelData)
                    width: parent ? parent.width : 0
                    iconName: "computer"
                    title: modelData
                    StatusBadge {
                        visible: sessionRow.current
                        status: "Current"
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    }
                    ShellIconButton {
                        visible: !sessionRow.current
                        iconName: "logout"
                        tooltip: "Sign out device"
                        onClicked: signOut.trigger()
                    }
                    OverlayAction {
                        id: signOut
                        label: sessionRow.current ? "" : "Sign out " + sessionRow.modelData + "?"
                        handler: function () {
                            var account = profile.account
                            var session = sessionRow.modelData
                            return KitSheets.confirmAction(profile.host, "Sign out " + session + "?",
                                                           "Remove this sample session?", { action: "Sign out" })
                                .then(function (yes) {
                                    if (yes)
                                        account.signOutSession(session)
                                })
                        }
                    }
                }
            }
        }

        SectionCard {
            width: sections.width
            title: "Connected accounts"
            Repeater {
                model: ["Google", "GitHub"]
                delegate: PreviewResourceRow {
                    id: providerRow
                    required property string modelData
                    readonly property bool linked: profile.account.connected.indexOf(modelData) >= 0
                    width: parent ? parent.width : 0
                    title: modelData
                    subtitle: linked ? "Connected in preview" : "Not connected"
                    KitButton {
                        kind: "text"
                        text: providerRow.linked ? "Disconnect" : "Connect"
                        Accessible.name: text + " " + providerRow.modelData
                        onClicked: link.trigger()
                    }
                    OverlayAction {
                        id: link
                        label: (providerRow.linked ? "Disconnect " : "Connect ") + providerRow.modelData + "?"
                        handler: function () { return profile.host.connection(providerRow.modelData, !providerRow.linked) }
                    }
                }
            }
        }
    }
}
