import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The review of one import plan: the seven sections of the service's review document (the chosen
// one kept in the address under importSection), corrections of rows and DNS records, approval or
// hand-over, mailbox migrations and the routing cutover. Every write carries the review's revision
// and, for corrections, the whole document as it was when the form opened; the service refuses a
// write made on an older review. Any event of the plan reloads what is shown.
Column {
    id: review
    objectName: "importReview"
    property string planPath
    width: parent ? parent.width : 900
    spacing: 16

    ImportWorkflows { id: workflows }
    ImportPlanEvents {
        id: planEvents
        planPath: review.planPath
    }

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property string section: {
        return review.location.length >= 0 ? workflows.section(ViewLinks.value("importSection")) : ""
    }
    readonly property string reviewPath: planPath.length > 0 ? planPath + "/review" : ""
    readonly property string runsPath: planPath.length > 0 ? planPath + "/mail-migrations" : ""
    readonly property var routingSteps: ["prepare_routing", "apply_routing", "verify_cutover", "rollback_routing"]
    readonly property var recordTypes: ["A", "AAAA", "CNAME", "MX", "TXT", "SRV", "CAA", "NS"]

    // The row's own name for its card; the record view shows only the keys it knows.
    function rowName(row) {
        var keys = ["name", "hostname", "address", "id"]
        for (var i = 0; i < keys.length; ++i)
            if (row[keys[i]] !== undefined && row[keys[i]] !== null)
                return String(row[keys[i]])
        return ""
    }
    function textOf(v) {
        return v === undefined || v === null ? "" : String(v)
    }

    ApiContent {
        objectName: "importReviewContent"
        width: parent.width
        path: review.reviewPath
        delegate: Component {
          Loader {
            id: holder
            property var data
            width: parent ? parent.width : 0
            sourceComponent: Column {
                id: body
                objectName: "importReviewBody"
                readonly property var rv: holder.data !== null && typeof holder.data === "object" ? holder.data : ({})
                readonly property var doc: rv.document !== null && typeof rv.document === "object" ? rv.document : ({})
                readonly property var revision: rv.revision === undefined ? null : rv.revision
                readonly property bool canEdit: rv.canEdit === true
                readonly property bool canApprove: rv.canApprove === true
                readonly property var rows: workflows.rows(doc, review.section)
                width: review.width
                spacing: 16

                function mailRows() {
                    return workflows.rows(body.doc, "mail")
                }
                function hostnames() {
                    return workflows.rows(body.doc, "domains").filter(function (d) {
                        return d.hostname !== undefined && d.hostname !== null
                    }).map(function (d) { return [String(d.hostname), String(d.hostname)] })
                }
                // The forms below are described at the press, so each keeps the review it opened on.
                function rowForm(row) {
                    var doc = body.doc
                    var revision = body.revision
                    var section = review.section
                    return {
                        fields: workflows.rowInputs(row),
                        path: review.reviewPath,
                        title: workflows.rowTitle(section, row),
                        named: { method: "PATCH", bodyTransform: function (values) {
                            return workflows.rowUpdate(doc, section, row, values, revision)
                        } }
                    }
                }
                function dnsForm(row, index) {
                    var doc = body.doc
                    var revision = body.revision
                    var records = Array.isArray(row.records) ? row.records : []
                    var rec = index >= 0 ? records[index] : { type: "A", name: "@", content: "", ttl: 300 }
                    if (rec === null || typeof rec !== "object")
                        rec = {}
                    return {
                        fields: [
                            { key: "type", label: "Record type", initial: review.textOf(rec.type),
                              options: review.recordTypes.map(function (t) { return [t, t] }) },
                            { key: "name", label: "Name", initial: review.textOf(rec.name) },
                            { key: "content", label: "Value", initial: review.textOf(rec.content) },
                            { key: "ttl", label: "TTL", initial: review.textOf(rec.ttl), number: true },
                            { key: "priority", label: "Priority", initial: review.textOf(rec.priority), required: false, number: true }
                        ],
                        path: review.reviewPath,
                        title: "Edit imported DNS record",
                        named: { method: "PATCH", bodyTransform: function (values) {
                            return workflows.dnsUpdate(doc, row, index, values, revision)
                        } }
                    }
                }

                Text {
                    text: "Import review"
                    color: Theme.color.onSurface
                    font.pixelSize: 17
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                DataDetails {
                    objectName: "importReviewSummary"
                    width: parent.width
                    data: ({ status: body.rv.status, revision: body.rv.revision,
                             quotaEvaluation: body.rv.quotaEvaluation, mailDiscovery: body.doc.mailDiscovery })
                }

                Flow {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: workflows.sections
                        StoreChip {
                            objectName: "importSectionChip"
                            text: workflows.readable(modelData)
                            selected: review.section === modelData
                            onClicked: ViewLinks.update({ importSection: modelData })
                        }
                    }
                }

                // Counted, not handed over as a list: a list model would reorder each row's keys.
                Repeater {
                    model: body.rows.length
                    SectionCard {
                        id: card
                        objectName: "importRowCard"
                        readonly property var row: body.rows[index]
                        readonly property var records: Array.isArray(row.records) ? row.records : []
                        width: body.width
                        title: review.section === "cutover" ? "Cutover" : review.rowName(row)
                        DataDetails {
                            width: parent.width
                            data: card.row
                        }
                        Flow {
                            width: parent.width
                            spacing: 8
                            visible: body.canEdit
                            Repeater {
                                model: review.section === "domains" && body.canEdit ? card.records.length : 0
                                ImportFormButton {
                                    text: "Edit record " + (index + 1)
                                    actionLabel: "import-dns-" + review.textOf(card.row.id) + "-" + (index + 1)
                                    build: function () { return body.dnsForm(card.row, index) }
                                }
                            }
                            ImportFormButton {
                                visible: review.section === "domains" && body.canEdit
                                text: "Add DNS record"
                                actionLabel: "import-dns-" + review.textOf(card.row.id) + "-add"
                                build: function () { return body.dnsForm(card.row, -1) }
                            }
                            ImportFormButton {
                                text: "Edit mapping"
                                actionLabel: workflows.rowLabel(review.section, card.row)
                                build: function () { return body.rowForm(card.row) }
                            }
                        }
                    }
                }

                Flow {
                    width: parent.width
                    spacing: 12
                    ApiFormButton {
                        visible: body.canApprove
                        label: "Approve reviewed import"
                        method: "PATCH"
                        path: review.reviewPath
                        defaults: ({ action: "approve", expectedRevision: body.revision })
                    }
                    ApiFormButton {
                        visible: body.canEdit
                        label: "Delegate import review"
                        method: "PATCH"
                        path: review.reviewPath
                        defaults: ({ action: "delegate", expectedRevision: body.revision })
                    }
                }

                Flow {
                    visible: review.section === "cutover"
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: review.section === "cutover" ? review.routingSteps : []
                        ApiFormButton {
                            label: workflows.readable(modelData)
                            path: review.runsPath
                            defaults: ({ action: modelData, expectedRevision: body.revision })
                            fields: {
                                var f = [{ key: "hostname", label: "Migration domain", options: body.hostnames() }]
                                if (modelData !== "verify_cutover")
                                    f.push({ key: "routingAccepted", label: "I reviewed the routing plan and its rollback impact",
                                             initial: "false", toggle: true })
                                return f
                            }
                            bodyTransform: function (b) { return workflows.routingBody(b) }
                        }
                    }
                }

                Column {
                    visible: review.section === "mail"
                    width: parent.width
                    spacing: 16
                    ApiFormButton {
                        label: "Configure mailbox migration"
                        path: review.runsPath
                        defaults: ({ action: "create", expectedRevision: body.revision })
                        fields: [
                            { key: "sourceRowId", label: "Source mailbox",
                              options: body.mailRows().map(function (m) { return [review.textOf(m.id), review.textOf(m.address)] }) },
                            { key: "targetMailboxId", label: "Target mailbox",
                              options: (Array.isArray(body.rv.mailTargets) ? body.rv.mailTargets : []).filter(function (t) {
                                  return t !== null && typeof t === "object"
                              }).map(function (t) { return [review.textOf(t.id), review.textOf(t.address)] }) },
                            { key: "folderMappings", label: "Additional folders: Source = Target, one per line", required: false, multiline: true },
                            { key: "host", label: "IMAP host" },
                            { key: "port", label: "IMAP port", initial: "993", number: true },
                            { key: "username", label: "Source email" },
                            { key: "password", label: "Source password", secret: true },
                            { key: "sourceFolder", label: "Source folder", initial: "INBOX" },
                            { key: "targetFolder", label: "Target folder", initial: "INBOX" }
                        ]
                        bodyTransform: function (b) { return workflows.migrationBody(b) }
                    }
                }

                SectionCard {
                    width: parent.width
                    title: "Mailbox migrations"
                    ApiContent {
                        objectName: "importRuns"
                        width: parent.width
                        path: review.runsPath
                        delegate: review.section === "mail" ? runsView : null
                    }
                }

                Component {
                    id: runsView
                    Loader {
                      id: runsHolder
                      property var data
                      width: parent ? parent.width : 0
                      sourceComponent: Column {
                        id: runList
                        readonly property var runs: workflows.rows(runsHolder.data, "runs")
                        width: runsHolder.width
                        spacing: 12
                        Text {
                            visible: parent.runs.length === 0
                            text: "Nothing here yet."
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 14
                        }
                        Repeater {
                            model: parent.runs.length
                            Column {
                                id: run
                                objectName: "importRunCard"
                                readonly property var entry: runList.runs[index]
                                width: parent.width
                                spacing: 8
                                DataDetails {
                                    width: parent.width
                                    data: run.entry
                                }
                                Flow {
                                    width: parent.width
                                    spacing: 8
                                    Repeater {
                                        model: ["capture", "restore", "sync", "cancel"]
                                        ApiFormButton {
                                            label: modelData + " mailbox migration " + review.textOf(run.entry.id)
                                            path: review.runsPath
                                            defaults: ({ action: modelData, expectedRevision: body.revision, runId: run.entry.id })
                                        }
                                    }
                                }
                            }
                        }
                      }
                    }
                }
            }
          }
        }
    }
}
