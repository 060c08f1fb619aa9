import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The Transfers tab: the database's import and export jobs, exports of the database or a table,
// an import of a file from this computer (upload, review, submit) and export downloads.
Column {
    id: transfers
    objectName: "databaseTransfers"
    property string base
    width: parent ? parent.width : 600
    spacing: 12

    DatabaseTransfersState {
        id: transfersState
        base: transfers.base
    }

    // The review of an uploaded file; resolves true once the import was submitted.
    function review(token) {
        var submitted = false
        return KitSheets.apiForm(importButton, DatabaseExplorer.importReviewFields(), transfers.base + "/import",
                                 "Review database import", {
                                     method: "POST",
                                     defaults: { uploadToken: token },
                                     onSaved: function (data) { if (data !== null && data !== undefined) submitted = true }
                                 }).then(function () { return submitted })
    }
    function runImport() {
        return transfersState.importFile(transfers.review)
    }

    Text {
        objectName: "databaseTransfersError"
        visible: transfersState.error.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: transfersState.error
        color: Theme.color.error
        font.pixelSize: 14
    }
    KitProgressBar {
        objectName: "databaseTransfersProgress"
        visible: transfersState.busy
        width: parent.width
        indeterminate: transfersState.progress < 0
        value: Math.max(0, transfersState.progress)
        Accessible.name: "Transfer progress"
    }
    Flow {
        width: parent.width
        spacing: 8
        KitButton {
            id: importButton
            objectName: "databaseImportFile"
            kind: "outlined"
            text: "Import file"
            enabled: !transfersState.busy
            onClicked: importAction.trigger()
            Accessible.onPressAction: if (enabled) importAction.trigger()
            OverlayAction {
                id: importAction
                label: "database-import"
                handler: function () { return transfers.runImport() }
            }
        }
        ApiFormButton {
            label: "Export database"
            path: transfers.base + "/transfers"
            method: "POST"
            fields: []
            defaults: ({ scope: "database", format: "native" })
        }
        ApiFormButton {
            label: "Export table"
            path: transfers.base + "/transfers"
            method: "POST"
            fields: DatabaseExplorer.exportTableFields()
            defaults: ({ scope: "table" })
        }
        KitButton {
            objectName: "databaseTransfersRefresh"
            kind: "text"
            text: "Refresh"
            onClicked: transfersState.refresh()
        }
    }

    ApiContent {
        width: parent.width
        path: transfers.base + "/transfers"
        delegate: Component {
            Loader {
                id: shown
                property var reply: null
                width: parent ? parent.width : 0
                sourceComponent: Column {
                    id: jobs
                    readonly property var rows: DatabaseExplorer.transfers(shown.reply)
                    width: shown.width
                    spacing: 12
                    Text {
                        visible: jobs.rows.length === 0
                        text: "No import or export jobs yet."
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 14
                    }
                    Repeater {
                        model: jobs.rows
                        delegate: KitCard {
                            id: job
                            objectName: "transferCard"
                            readonly property string jobId: DatabaseExplorer.recordText(modelData, "id")
                            readonly property string status: DatabaseExplorer.recordText(modelData, "status")
                            width: jobs.width
                            DataDetails {
                                width: parent.width
                                data: modelData
                            }
                            Flow {
                                width: parent.width
                                spacing: 8
                                KitButton {
                                    objectName: "downloadExport-" + job.jobId
                                    visible: job.status === "completed" && DatabaseExplorer.recordText(modelData, "direction") === "export"
                                    enabled: !transfersState.busy
                                    kind: "outlined"
                                    text: "Download export"
                                    onClicked: transfersState.download(modelData)
                                }
                                ApiFormButton {
                                    visible: DatabaseExplorer.recordFlag(modelData, "canManage") && (job.status === "queued" || job.status === "running")
                                    label: "Cancel transfer " + job.jobId
                                    path: transfers.base + "/transfers/" + encodeURIComponent(job.jobId)
                                    method: "PATCH"
                                    fields: []
                                    defaults: ({ action: "cancel" })
                                }
                                ApiFormButton {
                                    visible: DatabaseExplorer.recordFlag(modelData, "canRetry")
                                    label: "Retry transfer " + job.jobId
                                    path: transfers.base + "/transfers/" + encodeURIComponent(job.jobId)
                                    method: "PATCH"
                                    fields: []
                                    defaults: ({ action: "retry" })
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Component.onCompleted: OverlayLinks.registerHandler(transfers, "database-import", function () { return transfers.runImport() })
}
