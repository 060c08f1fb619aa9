import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The Settings tab: an application's environment variables, the configuration entries and the
// deletion of the resource.
Column {
    id: tab
    objectName: "settingsTab"
    required property Item host
    required property PreviewResourcesState pageState
    readonly property bool app: pageState.kind === "apps"
    spacing: 0

    SectionCard {
        visible: tab.app
        width: tab.width
        title: "Environment variables"
        Repeater {
            model: tab.app ? tab.pageState.environmentLines : []
            delegate: PreviewResourceRow {
                id: variableRow
                required property string modelData
                readonly property string key: modelData.split("=")[0]
                objectName: "variable-" + key
                width: parent ? parent.width : 0
                title: key
                subtitle: "Value hidden"
                AppActionMenu {
                    label: "Actions for " + variableRow.key
                    linkId: "environment-menu-" + tab.pageState.resourceId + "-" + variableRow.key
                    items: ["Edit", "Delete"]
                    onChosen: (item) => tab.host.environmentAction(variableRow.modelData, item)
                }
            }
        }
        KitButton {
            objectName: "addVariable"
            kind: "outlined"
            iconName: "add"
            text: "Add variable"
            onClicked: addVariable.trigger()
        }
        OverlayAction {
            id: addVariable
            label: tab.app ? "Add environment variable" : ""
            handler: function () { return tab.host.environmentAction("", "Add") }
        }
    }

    SectionCard {
        width: tab.width
        title: "Configuration"
        Repeater {
            model: tab.pageState.configurationRows
            delegate: DetailRow {
                required property var modelData
                width: parent ? parent.width : 0
                label: modelData.label
                value: modelData.value
            }
        }
        KitButton {
            objectName: "editSettings"
            kind: "outlined"
            text: "Edit settings"
            onClicked: configure.trigger()
        }
        OverlayAction {
            id: configure
            label: "Edit configuration"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                return KitSheets.editForm(tab.host, tab.pageState.configurationFields(), "Edit configuration")
                    .then(function (result) {
                        if (result)
                            tab.pageState.applyConfiguration(workspace, id, result)
                    })
            }
        }
    }

    SectionCard {
        width: tab.width
        title: "Danger zone"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: tab.app ? "Remove this application from the local preview." : "Remove this resource from the local preview."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
        KitButton {
            objectName: "deleteResource"
            kind: "outlined"
            tone: Theme.color.error
            text: "Delete resource"
            onClicked: remove.trigger()
        }
        OverlayAction {
            id: remove
            label: "Delete " + tab.pageState.name + "?"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                var host = tab.host
                var state = tab.pageState
                return KitSheets.confirmAction(host, "Delete " + state.name + "?",
                                               "This removes the resource from this workspace preview.",
                                               { action: "Delete", destructive: true }).then(function (yes) {
                    if (!yes)
                        return
                    state.deleteResource(workspace, id)
                    if (host.visible)
                        ViewLinks.update({ resource: null, tab: null })
                })
            }
        }
    }
}
