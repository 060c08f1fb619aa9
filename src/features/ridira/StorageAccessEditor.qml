import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// A space's Access keys or Shares tab: in keys mode the creation form (whose secret shows once, in
// its own sheet), each key's reveal and revoke; in shares mode each share's revoke.
Column {
    id: editor
    objectName: "storageAccessEditor"
    property string base
    property string tab
    readonly property bool keys: StorageAccessRules.keysMode(tab)
    // The session's selected workspace: the one whose reveal endpoint a key's reveal would use.
    property string workspace
    width: parent ? parent.width : 600
    spacing: 12

    KitButton {
        id: createKey
        objectName: "createAccessKey"
        visible: editor.keys
        width: parent.width
        kind: "outlined"
        iconName: "key"
        text: "Create access key"
        onClicked: {
            var form = StorageAccessRules.createKeyForm(editor.base)
            KitSheets.apiForm(createKey, form.fields, form.path, form.label, {
                method: form.method,
                onSaved: function (data) {
                    if (data === null || data === undefined)
                        return
                    AppBottomSheet.show(createKey, newKeySheet, "Save your new access key", {
                        linkId: "save-your-new-access-key",
                        allowedParentDrawers: ["live-resource"],
                        contentProperties: { lines: StorageAccessRules.newKeyLines(data) }
                    })
                }
            })
        }
    }

    ApiContent {
        width: parent.width
        path: StorageAccessRules.listPath(editor.base, editor.tab)
        delegate: Component {
            Loader {
                id: holder
                property var data
                width: parent ? parent.width : 0
                sourceComponent: Column {
                    id: list
                    width: holder.width
                    spacing: 12
                    Repeater {
                        model: StorageAccessRules.cards(editor.base, editor.tab, holder.data)
                        delegate: KitCard {
                            objectName: editor.keys ? "accessKeyCard" : "shareCard"
                            width: list.width
                            DataDetails { width: parent.width; data: modelData.record }
                            Loader {
                                active: editor.keys
                                visible: active
                                sourceComponent: SecretRevealButton {
                                    workspace: editor.workspace
                                    resourceId: modelData.id
                                    credentialKind: "storage_key"
                                    revealPath: modelData.revealPath
                                    verifyMethod: "PATCH"
                                    challengeKey: "id"
                                }
                            }
                            ResourceFormButton { control: modelData.revoke }
                        }
                    }
                }
            }
        }
    }

    // The new key's secret, shown once; it goes when the sheet closes, and from the clipboard too
    // when it was copied there and is still there. The lines are not selectable (a selection would
    // put the secret in the primary selection): each has its Copy button.
    Component {
        id: newKeySheet
        Column {
            id: newKey
            objectName: "newAccessKey"
            property var overlayRoute: null
            property var lines: []
            width: parent ? parent.width : 480
            spacing: 12
            SecretClipboard { id: newKeyClipboard }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Store this secret securely. This value is shown only after creation or verification."
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
            Repeater {
                model: newKey.lines
                delegate: Row {
                    id: keyLine
                    required property string modelData
                    readonly property int split: modelData.indexOf(": ")
                    readonly property string name: split < 0 ? "" : modelData.substring(0, split)
                    width: newKey.width
                    spacing: 8
                    Text {
                        objectName: "newAccessKeyLine"
                        width: parent.width - keyCopy.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        text: keyLine.modelData
                        color: Theme.color.onSurface
                        font.family: "monospace"
                        font.pixelSize: 14
                        Accessible.role: Accessible.StaticText
                        Accessible.name: keyLine.modelData
                    }
                    KitButton {
                        id: keyCopy
                        kind: "text"
                        iconName: "copy"
                        text: "Copy"
                        Accessible.name: "Copy " + keyLine.name.toLowerCase()
                        onClicked: newKeyClipboard.copy(keyLine.modelData.substring(keyLine.split + 2))
                    }
                }
            }
        }
    }
}
