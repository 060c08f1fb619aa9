import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The sample resources of one kind: the list with its filter and create form, or, while the address
// names one of them, its detail view. Everything changes only the view-state store.
Item {
    id: page
    objectName: "resourcesPage"
    property string kind

    PreviewResourcesState {
        id: resourcesState
        kind: page.kind
    }

    function shown() { return page.visible }

    // The create flow: the workspace current now receives the resource.
    function create() {
        var workspace = resourcesState.workspace
        return KitSheets.editForm(page, resourcesState.createFields(), resourcesState.createLabel, {
            submit: "Create preview",
            notice: "This creates a local sample resource only."
        }).then(function (result) {
            if (!result)
                return
            var refusal = resourcesState.create(workspace, result)
            if (refusal.length > 0 && page.visible)
                Feedback.show(refusal)
        })
    }

    // The deploy simulation of the open application.
    function deploy() {
        var workspace = resourcesState.workspace
        var id = resourcesState.resourceId
        var name = resourcesState.name
        var signOuts = resourcesState.signOutCount()
        return KitSheets.editForm(page, resourcesState.deployFields(), "Ridira " + name, {
            submit: "Ridira preview",
            notice: "No build or deployment will be sent to a server."
        }).then(function (result) {
            if (!result)
                return
            resourcesState.deploy(workspace, id, name, result, signOuts)
            if (page.visible)
                Feedback.show("Preview build started")
        })
    }

    // "Add" (line empty), "Edit" or "Delete" of one environment variable line.
    function environmentAction(line, action) {
        var workspace = resourcesState.workspace
        var id = resourcesState.resourceId
        var key = line.length > 0 ? line.split("=")[0] : ""
        if (action === "Delete")
            return KitSheets.confirmAction(page, "Delete variable?", "Remove " + key + " from the preview?", {
                action: "Delete", destructive: true, linkId: resourcesState.environmentLinkId("delete", key)
            }).then(function (yes) {
                if (yes)
                    resourcesState.deleteEnvironment(workspace, id, line)
            })
        var named = {}
        if (action === "Edit")
            named.linkId = resourcesState.environmentLinkId("edit", key)
        return KitSheets.editForm(page, resourcesState.environmentFields(line),
                                  action === "Edit" ? "Edit environment variable" : "Add environment variable",
                                  named).then(function (result) {
            if (!result)
                return
            var refusal = resourcesState.applyEnvironment(workspace, id, line, result)
            if (refusal.length > 0 && page.visible)
                Feedback.show(refusal)
        })
    }

    // A new line on a list-valued entry ("Users", "Access keys", "Sharing").
    function appendValue(entry, title) {
        var workspace = resourcesState.workspace
        var id = resourcesState.resourceId
        return KitSheets.editForm(page, resourcesState.appendFields(entry), title, { submit: "Create preview" })
            .then(function (result) {
                if (result)
                    resourcesState.appendLine(workspace, id, entry, result)
            })
    }

    // "Add" (line empty), "Edit" or "Delete" of one DNS record line.
    function dnsAction(line, index, action) {
        var workspace = resourcesState.workspace
        var id = resourcesState.resourceId
        if (action === "Delete")
            return KitSheets.confirmAction(page, "Delete DNS record?", "Remove this record from the preview?", {
                action: "Delete", destructive: true, linkId: resourcesState.dnsLinkId("delete", index)
            }).then(function (yes) {
                if (yes)
                    resourcesState.deleteDns(workspace, id, line)
            })
        var named = {}
        if (action === "Edit")
            named.linkId = resourcesState.dnsLinkId("edit", index)
        return KitSheets.editForm(page, resourcesState.dnsFields(line),
                                  action === "Edit" ? "Edit DNS record" : "Add DNS record", named)
            .then(function (result) {
                if (result)
                    resourcesState.applyDns(workspace, id, line, result)
            })
    }

    function showCredentials(databaseName) {
        return AppBottomSheet.show(page, credentialsSheet, "Sample credentials",
                                   {
            contentProperties: { databaseName: databaseName, host: resourcesState.sampleHost(),
                                 password: resourcesState.samplePassword() }
        })
    }
    function showDeployment(line) {
        return AppBottomSheet.show(page, deploymentSheet, "Ridirament: " + line,
                                   { contentProperties: { line: line } })
    }

    // Also the restore handler of the form's link, on the list and the detail view alike.
    OverlayAction {
        id: createAction
        label: resourcesState.createLabel
        handler: function () { return page.create() }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: resourcesState.hasResource ? detailView : listView
    }

    Component {
        id: listView
        PreviewResourceList {
            pageState: resourcesState
            onCreateRequested: createAction.trigger()
        }
    }
    Component {
        id: detailView
        PreviewResourceDetail {
            host: page
            pageState: resourcesState
        }
    }
    Component {
        id: credentialsSheet
        PreviewResourceCredentials {
            onCopied: if (page.visible) Feedback.show("Sample password copied")
        }
    }
    Component {
        id: deploymentSheet
        PreviewResourceDeployment {
            onRedeploy: page.deploy()
        }
    }
}
