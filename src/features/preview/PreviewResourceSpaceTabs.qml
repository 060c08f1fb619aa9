import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The Objects and Access tabs of a sample space. Its objects are the sample files whose file
// manager bears the space's name; the open folder is the address's `objectFolder`.
Column {
    id: tab
    required property Item host
    required property PreviewResourcesState pageState
    spacing: 0

    SectionCard {
        objectName: "objectsTab"
        visible: tab.pageState.tab === "Objects"
        width: tab.width
        title: "Objects"
        KitButton {
            objectName: "parentFolder"
            visible: tab.pageState.objectFolder.length > 0
            kind: "text"
            iconName: "arrow-back"
            text: "Parent folder"
            onClicked: {
                var parentId = tab.pageState.parentFolder()
                ViewLinks.update({ objectFolder: parentId.length > 0 ? parentId : null })
            }
        }
        Repeater {
            model: tab.pageState.objects
            delegate: PreviewResourceRow {
                required property var modelData
                objectName: "object-" + modelData.id
                width: parent ? parent.width : 0
                iconName: modelData.folder ? "folder" : "document"
                title: modelData.name
                tappable: true
                onClicked: {
                    if (modelData.folder)
                        ViewLinks.update({ objectFolder: modelData.id })
                    else
                        KitSheets.previewAttachment(tab.host, modelData.name)
                }
            }
        }
        KitButton {
            objectName: "uploadPreview"
            kind: "outlined"
            iconName: "upload"
            text: "Upload preview"
            onClicked: upload.trigger()
        }
        OverlayAction {
            id: upload
            label: "Upload sample object"
            handler: function () {
                var workspace = tab.pageState.workspace
                var space = tab.pageState.name
                var folder = tab.pageState.objectFolder
                var state = tab.pageState
                return KitSheets.editForm(tab.host, state.uploadFields(), "Upload sample object", { submit: "Add sample" })
                    .then(function (result) {
                        if (result)
                            state.upload(workspace, space, folder, result)
                    })
            }
        }
    }

    SectionCard {
        objectName: "accessKeysSection"
        visible: tab.pageState.tab === "Access"
        width: tab.width
        title: "Access keys"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: tab.pageState.value("Access keys", "No access keys yet")
            color: Theme.color.onSurface
            font.pixelSize: 14
        }
        Flow {
            width: parent.width
            spacing: 12
            KitButton {
                objectName: "createPreviewKey"
                kind: "outlined"
                text: "Create preview key"
                onClicked: createKey.trigger()
            }
            KitButton {
                objectName: "revokeKeys"
                kind: "text"
                text: "Revoke keys"
                onClicked: revoke.trigger()
            }
        }
        OverlayAction {
            id: createKey
            label: "Create access key"
            handler: function () { return tab.host.appendValue("Access keys", "Create access key") }
        }
        OverlayAction {
            id: revoke
            label: "Revoke access keys?"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                var state = tab.pageState
                return KitSheets.confirmAction(tab.host, "Revoke access keys?", "Remove all sample keys?",
                                               { action: "Revoke", destructive: true }).then(function (yes) {
                    if (yes)
                        state.revokeKeys(workspace, id)
                })
            }
        }
    }

    SectionCard {
        objectName: "sharingSection"
        visible: tab.pageState.tab === "Access"
        width: tab.width
        title: "Sharing"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: tab.pageState.value("Sharing", "No active links")
            color: Theme.color.onSurface
            font.pixelSize: 14
        }
        KitButton {
            objectName: "createPreviewLink"
            kind: "outlined"
            text: "Create preview link"
            onClicked: createLink.trigger()
        }
        OverlayAction {
            id: createLink
            label: "Create sharing rule"
            handler: function () { return tab.host.appendValue("Sharing", "Create sharing rule") }
        }
    }
}
