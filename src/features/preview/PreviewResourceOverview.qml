import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The Overview tab: the resource's detail rows, then the controls of its kind.
Column {
    id: tab
    objectName: "overviewTab"
    required property Item host
    required property PreviewResourcesState pageState
    readonly property string kind: pageState.kind
    readonly property string status: pageState.status
    spacing: 0

    SectionCard {
        width: tab.width
        title: "Resource details"
        Repeater {
            model: tab.pageState.overviewRows
            delegate: DetailRow {
                required property var modelData
                width: parent ? parent.width : 0
                label: modelData.label
                value: modelData.value
            }
        }
        Text {
            visible: tab.pageState.valuesEmpty
            text: "Your resource is ready to configure."
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
    }

    // Applications.
    SectionCard {
        visible: tab.kind === "apps"
        width: tab.width
        title: "Application controls"
        Flow {
            width: parent.width
            spacing: 12
            KitButton {
                objectName: "deployButton"
                kind: "filled"
                iconName: "rocket"
                text: "Ridira"
                enabled: tab.status !== "Ridiraing"
                onClicked: deployAction.trigger()
            }
            KitButton {
                objectName: "environmentButton"
                kind: "outlined"
                text: tab.pageState.value("Environment", "Production")
                onClicked: environmentAction.trigger()
            }
            KitButton {
                objectName: "runButton"
                kind: "outlined"
                iconName: tab.status === "Running" ? "pause" : "play"
                text: tab.status === "Running" ? "Stop" : "Start"
                onClicked: runAction.trigger()
            }
        }
        OverlayAction {
            id: deployAction
            label: tab.kind === "apps" ? "Ridira " + tab.pageState.name : ""
            handler: function () { return tab.host.deploy() }
        }
        OverlayAction {
            id: environmentAction
            label: "Environment"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                var current = tab.pageState.value("Environment", "Production")
                return SearchableSelect.show(tab.host, SearchableSelect.fromTexts(["Production", "Staging", "Development"]),
                                             "Environment", { selected: [current] }).then(function (ids) {
                    if (ids && ids.length > 0)
                        tab.pageState.setEnvironment(workspace, id, ids[0])
                })
            }
        }
        OverlayAction {
            id: runAction
            label: tab.status === "Running" ? "Stop application?" : "Start application?"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                var seen = tab.status
                var stopping = seen === "Running"
                return KitSheets.confirmAction(tab.host, stopping ? "Stop application?" : "Start application?",
                                               "Change the local application state?",
                                               { action: stopping ? "Stop" : "Start" }).then(function (yes) {
                    if (yes)
                        tab.pageState.toggleRunning(workspace, id, seen)
                })
            }
        }
    }

    // Databases.
    SectionCard {
        visible: tab.kind === "dbs"
        width: tab.width
        title: "Connection"
        DetailRow { width: parent.width; label: "Host"; value: tab.pageState.value("Host", tab.pageState.sampleHost()) }
        DetailRow { width: parent.width; label: "Port"; value: tab.pageState.value("Port", "5432") }
        DetailRow { width: parent.width; label: "Database"; value: tab.pageState.name }
        KitButton {
            objectName: "viewCredentials"
            kind: "outlined"
            iconName: "eye"
            text: "View credentials"
            onClicked: credentialsAction.trigger()
        }
        OverlayAction {
            id: credentialsAction
            label: "Sample credentials"
            handler: function () {
                return tab.host.showCredentials(tab.pageState.name)
            }
        }
    }

    // Spaces.
    SectionCard {
        visible: tab.kind === "spaces"
        width: tab.width
        title: "Storage usage"
        Rectangle {
            objectName: "storageUsage"
            width: parent.width
            height: 8
            radius: 4
            color: Theme.color.surfaceContainerHigh
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Storage used"
            Rectangle {
                width: parent.width * 0.16
                height: parent.height
                radius: 4
                color: Theme.color.primary
            }
        }
        DetailRow { width: parent.width; label: "Used"; value: "3.2 GB" }
        DetailRow { width: parent.width; label: "Allocation"; value: tab.pageState.value("Allocation", "20 GB") }
    }

    // Domains.
    SectionCard {
        visible: tab.kind === "domains"
        width: tab.width
        title: "Connection"
        DetailRow { width: parent.width; label: "Application"; value: tab.pageState.value("Application", "Not selected") }
        DetailRow { width: parent.width; label: "Routing"; value: tab.pageState.value("Routing", "Pending") }
        KitButton {
            objectName: "verifyDomain"
            kind: "filled"
            text: "Verify connection preview"
            onClicked: {
                tab.pageState.verifyDomain(tab.pageState.workspace, tab.pageState.resourceId)
                Feedback.show("Verification simulated successfully")
            }
        }
    }
}
