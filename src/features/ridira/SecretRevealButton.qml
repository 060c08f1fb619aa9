import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// "Reveal credentials": opens the one-time-code sheet for one resource's credentials. A second
// press while that sheet is open does nothing.
KitButton {
    id: button
    objectName: "secretRevealButton"
    property string workspace
    property string resourceId
    property string credentialKind
    property string revealPath: ""
    property string verifyMethod: "POST"
    property string challengeKey: "challengeId"

    kind: "outlined"
    iconName: "key"
    text: "Reveal credentials"
    Accessible.name: "Reveal credentials " + resourceId
    onClicked: action.trigger()
    Accessible.onPressAction: action.trigger()

    OverlayAction {
        id: action
        label: "Reveal credentials " + button.resourceId
        linkId: "Reveal credentials " + button.resourceId
        handler: function () {
            return AppBottomSheet.show(button, revealSheet, "Reveal credentials", {
                linkId: "Reveal credentials " + button.resourceId,
                allowedParentDrawers: OverlayLinks.activePanelIds(button).concat(["live-resource"]),
                contentProperties: {
                    workspace: button.workspace, resourceId: button.resourceId, kind: button.credentialKind,
                    revealPath: button.revealPath, verifyMethod: button.verifyMethod,
                    challengeKey: button.challengeKey
                }
            })
        }
    }
    Component {
        id: revealSheet
        SecretReveal {}
    }
}
