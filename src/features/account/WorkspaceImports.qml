import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// Imports from another hosting provider into the current workspace: a saved connection to the
// source, plans made from it, and the open plan (kept in the address under importPlan) with its
// discovery and review. All of the work runs on the service; every saved form reloads the lists.
Column {
    id: imports
    objectName: "workspaceImports"
    width: parent ? parent.width : 900
    spacing: 16

    ImportWorkflows { id: workflows }

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property var planId: {
        var v = imports.location.length >= 0 ? ViewLinks.value("importPlan") : null
        return v === null || v === undefined ? null : String(v)
    }
    readonly property bool hasWorkspace: workflows.workspace.length > 0
    readonly property string base: workflows.importsPath
    readonly property string planPath: planId === null ? "" : workflows.planPath(planId)

    readonly property var sourceOptions: [["aapanel", "aaPanel"], ["hostinger", "Hostinger"],
                                          ["s3", "S3 compatible"], ["b2", "Backblaze B2"]]
    readonly property var connectionFields: [
        { key: "name", label: "Connection name" },
        { key: "provider", label: "Source", initial: "aapanel", options: imports.sourceOptions },
        { key: "method", label: "Access method", initial: "api_ssh", options: [["api_ssh", "API and SSH"], ["api", "API"]] },
        { key: "baseUrl", label: "API URL / storage endpoint" },
        { key: "host", label: "SSH host", required: false },
        { key: "port", label: "SSH port", required: false, number: true },
        { key: "username", label: "SSH username", required: false },
        { key: "apiSecret", label: "aaPanel API secret", required: false, secret: true },
        { key: "apiToken", label: "Hostinger API token", required: false, secret: true },
        { key: "sshpassword", label: "SSH password", required: false, secret: true },
        { key: "sshprivateKey", label: "SSH private key", required: false, secret: true, multiline: true },
        { key: "sshpassphrase", label: "Key passphrase", required: false, secret: true },
        { key: "hostKeyFingerprint", label: "SSH host key fingerprint", required: false },
        { key: "accessKeyId", label: "Storage access key", required: false, secret: true },
        { key: "secretAccessKey", label: "Storage secret key", required: false, secret: true },
        { key: "region", label: "Storage region", required: false },
        { key: "bucket", label: "Bucket", required: false },
        { key: "deleteCredentialsAfterImport", label: "Delete saved credentials after import", initial: "true", toggle: true }
    ]

    // The connections feed the plan form's choice; they are not listed.
    ApiContentState {
        id: connections
        path: imports.hasWorkspace && imports.base.length > 0 ? imports.base + "/connections" : ""
    }
    readonly property var connectionOptions: {
        if (connections.status !== ApiContentState.Data)
            return []
        return workflows.records(connections.data).map(function (c) {
            return [String(c.id), c.name === undefined || c.name === null ? String(c.id) : String(c.name)]
        })
    }

    Text {
        objectName: "importsNoWorkspace"
        visible: !imports.hasWorkspace
        text: "Choose a workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 15
        Accessible.name: text
    }

    Flow {
        visible: imports.hasWorkspace
        width: parent.width
        spacing: 12
        ApiFormButton {
            label: "Connect import source"
            path: imports.base + "/connections"
            fields: imports.connectionFields
            bodyTransform: function (body) { return workflows.connectionBody(body) }
        }
        ApiFormButton {
            label: "Create import plan"
            path: imports.base + "/plans"
            fields: [
                { key: "name", label: "Plan name" },
                { key: "connectionId", label: "Source connection", options: imports.connectionOptions }
            ]
        }
    }

    // The plans, or the open plan.
    Loader {
        active: imports.hasWorkspace
        visible: active
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: imports.planId === null ? planList : openPlan
    }

    Component {
        id: planList
        ApiContent {
            objectName: "importPlans"
            width: imports.width
            path: imports.base + "/plans"
            delegate: Component {
              Loader {
                id: plansHolder
                property var data
                width: imports.width
                sourceComponent: Column {
                    id: planColumn
                    readonly property var plans: workflows.rows(plansHolder.data, "plans")
                    width: imports.width
                    spacing: 8
                    Text {
                        visible: parent.plans.length === 0
                        text: "No import plans yet."
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 15
                        Accessible.name: text
                    }
                    Repeater {
                        model: parent.plans.length
                        ImportPlanRow {
                            readonly property var plan: planColumn.plans[index]
                            width: imports.width
                            title: plan.name === undefined || plan.name === null ? "" : String(plan.name)
                            subtitle: plan.status === undefined || plan.status === null ? "" : String(plan.status)
                            onClicked: ViewLinks.update({ importPlan: String(plan.id) })
                        }
                    }
                }
              }
            }
        }
    }

    Component {
        id: openPlan
        Column {
            width: imports.width
            spacing: 16
            KitButton {
                kind: "text"
                iconName: "arrow-back"
                text: "All import plans"
                onClicked: ViewLinks.update({ importPlan: null })
            }
            Text {
                objectName: "importPlanInvalid"
                visible: imports.planPath.length === 0
                text: "Invalid API path."
                color: Theme.color.error
                font.pixelSize: 14
                Accessible.name: text
            }
            Loader {
                active: imports.planPath.length > 0
                visible: active
                width: parent.width
                height: item ? item.implicitHeight : 0
                sourceComponent: Column {
                    width: imports.width
                    spacing: 16
                    SectionCard {
                        width: parent.width
                        title: "Import plan"
                        ApiContent {
                            objectName: "importPlanRecord"
                            width: parent.width
                            path: imports.planPath
                        }
                        ApiFormButton {
                            label: "Discover source inventory"
                            path: imports.planPath + "/discover"
                            fields: [{ key: "includeProviderDns", label: "Include provider DNS", initial: "true", toggle: true }]
                        }
                    }
                    ImportReview {
                        width: parent.width
                        planPath: imports.planPath
                    }
                }
            }
        }
    }
}
