import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The resources of one kind in the selected workspace: search, sort, create, and the detail sheet
// of one row. Search, sort and the open record live in the address.
Item {
    id: page
    objectName: "liveResourcesPage"
    property string kind

    ResourcesPageState {
        id: pageState
        kind: page.kind
    }

    readonly property bool hasWorkspace: pageState.workspace.length > 0
    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function addressValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = page.location.length >= 0 ? ViewLinks.value(key) : null
        return v === null || v === undefined ? "" : String(v)
    }

    Text {
        objectName: "chooseWorkspace"
        visible: !page.hasWorkspace
        anchors.centerIn: parent
        text: "Choose a workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 16
        Accessible.name: text
    }

    function open(row) {
        var id = pageState.recordId(row)
        ViewLinks.update({ record: id })
        return AppBottomSheet.show(page, detailSheet, pageState.sheetTitle(row), {
            linkId: "live-resource",
            linkArguments: { record: id },
            contentProperties: { kind: page.kind, ownerWorkspacePublicId: pageState.workspace, recordId: id, record: row }
        }).then(function () {
            if (page.visible)
                ViewLinks.update({ record: null, tab: null })
        })
    }

    function create() {
        var form = pageState.creationForm()
        if (!form)
            return AppBottomSheet.show(page, wizardSheet, "Create application", {
                linkId: "Create applications",
                scrollable: true,
                contentProperties: { applicationsPath: pageState.listPath }
            })
        var named = { method: form.method, defaults: form.defaults, impact: form.impact }
        if (form.transform) {
            var transform = form.transform
            named.bodyTransform = function (body) {
                var r = RidiraCatalog.transformBody(transform, body, "")
                if (r.body === undefined) {
                    var e = new Error(r.message)
                    e.status = r.status
                    throw e
                }
                return r.body
            }
        }
        return KitSheets.apiForm(page, form.fields, form.path, form.label, named)
    }

    Loader {
        active: page.hasWorkspace
        anchors.fill: parent
        sourceComponent: PageContent {
            id: content
            title: pageState.title
            subtitle: pageState.subtitle
            maxWidth: 1280
            pairCards: false
            action: Component {
                Row {
                    spacing: 8
                    ShellIconButton {
                        objectName: "refreshResources"
                        iconName: "refresh"
                        tooltip: "Refresh"
                        onClicked: pageState.refresh()
                    }
                    Loader {
                        active: page.kind === "apps"
                        visible: active
                        sourceComponent: ApiFormButton {
                            label: "Analyze repository"
                            path: pageState.listPath + "/analyze-source"
                            fields: [
                                { key: "repository", label: "GitHub repository URL", initial: "" },
                                { key: "branch", label: "Branch", initial: "main" }
                            ]
                            onSaved: function (data) {
                                AppBottomSheet.show(page, analysisSheet, "Repository analysis",
                                                    { contentProperties: { data: data } })
                            }
                        }
                    }
                    KitButton {
                        objectName: "createResource"
                        kind: "filled"
                        iconName: "add"
                        text: "Create"
                        onClicked: createAction.trigger()
                    }
                }
            }

            ApiContent {
                id: list
                width: parent ? parent.width : 0
                path: pageState.listPath
                delegate: Component {
                    CollectionList {
                        property var data
                        width: list.width
                        entries: {
                            var rows = pageState.entries(data)
                            for (var i = 0; i < rows.length; ++i) {
                                const row = rows[i].row
                                rows[i].onOpen = function () { page.open(row) }
                            }
                            return rows
                        }
                        query: page.addressValue("search")
                        sort: page.addressValue("sort") || "name"
                        searchLabel: pageState.searchLabel
                        detailHeader: pageState.detailHeader
                        metaHeader: "Status"
                        emptyTitle: pageState.emptyTitle
                        emptyMessage: pageState.emptyMessage
                        emptyIcon: pageState.icon
                        sizeSortable: false
                        onQueryEdited: (text) => ViewLinks.update({ search: text.length > 0 ? text : null })
                        onSortPicked: (key) => ViewLinks.update({ sort: key })
                    }
                }
            }
        }
    }

    OverlayAction {
        id: createAction
        label: "Create " + pageState.collection
        handler: function () { return page.create() }
    }

    Loader {
        active: page.hasWorkspace
        sourceComponent: OverlayRestore {
            label: "live-resource"
            rawId: true
            handler: function (args) {
                var wanted = args && args.record ? String(args.record) : page.addressValue("record")
                return pageState.findRow(wanted).then(function (row) {
                    if (row && page.visible)
                        return page.open(row)
                })
            }
        }
    }

    Component {
        id: detailSheet
        LiveResourceDetail {}
    }
    Component {
        id: analysisSheet
        DataDetails {
            property var overlayRoute: null
        }
    }
    Component {
        id: wizardSheet
        ApplicationWizard {}
    }
}
