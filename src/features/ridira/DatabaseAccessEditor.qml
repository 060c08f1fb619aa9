import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// A database's Access tab: create a user with a grant, grant an existing user, and per grant its
// record, edit, revoke, the user's actions and the reveal of the user's credentials.
Column {
    id: editor
    objectName: "databaseAccessEditor"
    property string base
    property string workspace
    width: parent ? parent.width : 600

    ApiContent {
        width: parent.width
        path: editor.base + "/access"
        delegate: Component {
            Loader {
                id: holder
                property var data
                width: parent ? parent.width : 0
                sourceComponent: Column {
                    id: access
                    readonly property var shown: DatabaseAccess.view(editor.base, holder.data)
                    width: holder.width
                    spacing: 12
                    ResourceFormButton {
                        objectName: "createDatabaseUser"
                        width: parent.width
                        control: access.shown.create
                    }
                    Loader {
                        active: access.shown.grantExisting !== null
                        visible: active
                        width: parent.width
                        sourceComponent: ResourceFormButton {
                            objectName: "grantExistingUser"
                            width: parent ? parent.width : 0
                            control: access.shown.grantExisting
                        }
                    }
                    Repeater {
                        model: access.shown.grants
                        delegate: KitCard {
                            id: card
                            objectName: "grantCard"
                            width: access.width
                            DataDetails { width: parent.width; data: modelData.record }
                            ResourceFormButton { width: parent.width; control: modelData.edit }
                            ResourceFormButton { width: parent.width; control: modelData.revoke }
                            Repeater {
                                model: modelData.actions
                                delegate: ResourceFormButton { width: parent ? parent.width : 0; control: modelData }
                            }
                            SecretRevealButton {
                                workspace: editor.workspace
                                resourceId: modelData.userId
                                credentialKind: "database_user"
                                verifyMethod: "POST"
                                challengeKey: "challengeId"
                            }
                        }
                    }
                }
            }
        }
    }
}
