import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The detail sheet of one resource: its tab chips (the tab lives in the address), the tab's
// controls and content, and the tab's forms below. The record is the row as it was when the sheet
// opened.
Column {
    id: detail
    objectName: "liveResourceDetail"
    property var overlayRoute: null
    property string kind
    property string ownerWorkspacePublicId
    property string recordId
    property var record: ({})

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property string tab: {
        return detail.location.length >= 0 ? RidiraCatalog.chosenTab(kind, ViewLinks.value("tab")) : ""
    }
    readonly property string base: RidiraCatalog.basePath(kind, ownerWorkspacePublicId, recordId)
    readonly property string tabPath: RidiraCatalog.tabPath(kind, ownerWorkspacePublicId, recordId, tab)
    readonly property var controls: RidiraCatalog.controls(kind, tab, ownerWorkspacePublicId, recordId, record)
    readonly property bool overview: tab === "Overview"
    readonly property bool spaceFiles: kind === "spaces" && (tab === "Files" || tab === "Versions")
    readonly property bool databaseReveal: kind === "dbs" && overview

    function pick(test) {
        var out = []
        for (var i = 0; i < controls.length; ++i)
            if (test(controls[i]))
                out.push(controls[i])
        return out
    }
    // Above the content: everything but form buttons and, on the Overview, outlined buttons.
    readonly property var upper: pick(function (c) { return c.type !== "form" && !(overview && c.type === "outlined") })
    readonly property var outlinedBelow: pick(function (c) { return overview && c.type === "outlined" })
    readonly property var forms: pick(function (c) { return c.type === "form" && c.method !== "DELETE" })
    readonly property var deletions: pick(function (c) { return c.type === "form" && c.method === "DELETE" })

    width: parent ? parent.width : 600
    spacing: 0

    // The chips wrap onto further lines, so every tab stays in sight on a narrow sheet.
    Flow {
        id: chips
        objectName: "resourceTabs"
        width: parent.width
        spacing: 8
        Repeater {
            model: RidiraCatalog.tabs(detail.kind)
            delegate: AbstractButton {
                id: chip
                readonly property bool selected: detail.tab === modelData
                objectName: "tab-" + modelData
                height: 34
                width: chipText.implicitWidth + 28
                checkable: false
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.selected: selected
                Accessible.onPressAction: chip.clicked()
                onClicked: ViewLinks.update({ tab: modelData })
                background: Rectangle {
                    radius: 17
                    color: chip.selected ? Theme.color.primaryContainer : Theme.color.surface
                    border.width: 1
                    border.color: chip.selected ? Theme.color.primaryContainer : Theme.color.outlineVariant
                }
                contentItem: Text {
                    id: chipText
                    text: modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: chip.selected ? Theme.color.onPrimaryContainer : Theme.color.onSurface
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }
        }
    }
    Item { width: 1; height: 20 }

    Loader {
        active: detail.kind === "apps" && detail.overview
        visible: active
        width: parent.width
        height: active && item ? item.implicitHeight + 20 : 0
        sourceComponent: ApplicationActions { base: detail.base }
    }

    Column {
        width: parent.width
        spacing: 12
        visible: detail.upper.length > 0
        Repeater {
            model: detail.upper
            delegate: Loader {
                width: parent.width
                sourceComponent: modelData.type === "stages" ? stageButtons
                               : modelData.type === "environment" ? environmentButton : outlinedButton
                onLoaded: item.control = modelData
            }
        }
    }
    Item { width: 1; height: detail.upper.length > 0 ? 16 : 0 }

    Loader {
        objectName: "resourceTabContent"
        width: parent.width
        sourceComponent: detail.overview ? recordView
                       : detail.kind === "apps" && detail.tab === "Environment" ? environmentSummary
                       : detail.kind === "apps" && detail.tab === "Logs" ? logView
                       : detail.kind === "apps" && detail.tab === "Settings" ? settingsEditor
                       : detail.spaceFiles ? spaceFiles
                       : detail.kind === "spaces" && detail.tab === "Billing" ? spaceBilling
                       : detail.kind === "dbs" && detail.tab === "Tables" ? databaseTables
                       : detail.kind === "dbs" && detail.tab === "Saved queries" ? databaseSavedQueries
                       : detail.kind === "dbs" && detail.tab === "Transfers" ? databaseTransfers
                       : detail.kind === "dbs" && detail.tab === "Access" ? databaseAccess
                       : detail.kind === "spaces" && (detail.tab === "Shares" || detail.tab === "Access keys") ? storageAccess
                       : detail.kind === "spaces" && detail.tab === "Policy" ? storagePolicy
                       : dataView
    }

    Item { width: 1; height: detail.outlinedBelow.length > 0 || detail.databaseReveal ? 20 : 0 }
    Flow {
        width: parent.width
        spacing: 12
        visible: detail.outlinedBelow.length > 0 || detail.databaseReveal
        // The database's own credentials, first in the row.
        Loader {
            active: detail.databaseReveal
            visible: active
            sourceComponent: SecretRevealButton {
                workspace: detail.ownerWorkspacePublicId
                resourceId: detail.recordId
                credentialKind: "database"
                verifyMethod: "POST"
                challengeKey: "challengeId"
            }
        }
        Repeater {
            model: detail.outlinedBelow
            delegate: Loader {
                sourceComponent: outlinedButton
                onLoaded: item.control = modelData
            }
        }
    }

    Item { width: 1; height: detail.forms.length > 0 ? 20 : 0 }
    Flow {
        width: parent.width
        spacing: 12
        visible: detail.forms.length > 0
        Repeater {
            model: detail.forms
            delegate: ResourceFormButton { control: modelData }
        }
    }

    Column {
        width: parent.width
        visible: detail.deletions.length > 0
        Item { width: 1; height: 24 }
        Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
        Item { width: 1; height: 12 }
        Flow {
            width: parent.width
            spacing: 12
            Repeater {
                model: detail.deletions
                delegate: ResourceFormButton { control: modelData }
            }
        }
    }

    ApplicationTools { id: appTools }
    // The environment editor's panel, kept in the address; the detail sheet stays open beneath it.
    OverlayAction {
        id: environmentAction
        label: "Edit environment"
        handler: function () {
            return AppBottomSheet.show(detail, environmentEditor, "Edit environment", {
                allowedParentDrawers: OverlayLinks.activePanelIds(detail).concat(["live-resource"]),
                contentProperties: { path: detail.base + "/environment" }
            })
        }
    }
    Component {
        id: environmentEditor
        EnvironmentEditor {}
    }
    // The settings, read afresh on every press, become the inputs of the generic form.
    OverlayAction {
        id: settingsAction
        label: "Edit application settings"
        handler: function () {
            var path = detail.base + "/settings"
            return appTools.readSettings(path).then(function (r) {
                if (!r)
                    return null
                if (r.error !== undefined) {
                    appTools.notice(r.error)
                    return null
                }
                return KitSheets.apiForm(detail, r.fields, path, "Edit application settings",
                                         { method: "POST", defaults: r.settings })
            })
        }
    }
    Component {
        id: settingsEditor
        Column {
            spacing: 16
            KitButton {
                objectName: "editSettings"
                kind: "outlined"
                iconName: "settings"
                text: "Edit settings"
                onClicked: settingsAction.trigger()
            }
            ResourceDataView {
                width: parent.width
                kind: detail.kind
                tab: detail.tab
                path: detail.tabPath
                base: detail.base
            }
        }
    }
    Component {
        id: logView
        ApiContent {
            path: detail.tabPath
            delegate: Component {
                Loader {
                    id: logHolder
                    property var data
                    width: parent ? parent.width : 600
                    sourceComponent: RidiramentLogDetails { reply: logHolder.data }
                }
            }
        }
    }
    // The files area's manager of this space, by its address (this area does not import that one).
    Component {
        id: spaceFiles
        Loader {
            objectName: "spaceFiles"
            height: 560
            Component.onCompleted: setSource("qrc:/CorvaneRidira/Files/LiveFilesPage.qml",
                                             { spaceId: detail.recordId, title: "Space files" })
        }
    }
    Component {
        id: spaceBilling
        StorageBilling { spaceId: detail.recordId }
    }
    Component {
        id: recordView
        DataDetails { data: detail.record }
    }
    Component {
        id: databaseTables
        DatabaseTables { base: detail.base }
    }
    Component {
        id: databaseSavedQueries
        DatabaseSavedQueries { base: detail.base }
    }
    Component {
        id: databaseTransfers
        DatabaseTransfers { base: detail.base }
    }
    Component {
        id: databaseAccess
        DatabaseAccessEditor { base: detail.base; workspace: detail.ownerWorkspacePublicId }
    }
    Component {
        id: storageAccess
        StorageAccessEditor { base: detail.base; tab: detail.tab; workspace: detail.ownerWorkspacePublicId }
    }
    Component {
        id: storagePolicy
        StoragePolicy { base: detail.base }
    }
    Component {
        id: dataView
        ResourceDataView {
            kind: detail.kind
            tab: detail.tab
            path: detail.tabPath
            base: detail.base
        }
    }
    Component {
        id: environmentSummary
        ApiContent {
            path: detail.tabPath
            delegate: Component {
                Loader {
                    id: envHolder
                    property var data
                    sourceComponent: Column {
                        spacing: 8
                        Text {
                            objectName: "environmentHeading"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: RidiraCatalog.environmentHeading(envHolder.data)
                            color: Theme.color.onSurface
                            font.pixelSize: 16
                            font.weight: Font.Medium
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "Use the editor to manage names, values and build or runtime settings."
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 14
                        }
                    }
                }
            }
        }
    }
    // "Edit environment": above the summary, whatever its loader shows.
    Component {
        id: environmentButton
        KitButton {
            property var control: ({})
            objectName: "editEnvironment"
            kind: "outlined"
            iconName: "settings"
            text: control.label || ""
            onClicked: environmentAction.trigger()
        }
    }
    // An outlined button that opens its form on every press, or posts at once ("Back Up").
    Component {
        id: outlinedButton
        KitButton {
            id: outlined
            property var control: ({})
            kind: "outlined"
            text: control.label || ""
            iconName: control.icon || ""
            onClicked: {
                if (control.type === "action")
                    KitSheets.apiAction(outlined, control.path, {}, { method: control.method })
                else
                    KitSheets.apiForm(outlined, control.fields, control.path, control.title || control.label,
                                      { method: control.method, defaults: control.defaults, impact: control.impact })
            }
        }
    }
    Component {
        id: stageButtons
        ApiContent {
            property var control: ({})
            path: control.path || ""
            delegate: Component {
                Loader {
                    id: stageHolder
                    property var data
                    sourceComponent: Row {
                        spacing: 8
                        Repeater {
                            model: RidiraCatalog.stageForms(detail.base, stageHolder.data)
                            delegate: ResourceFormButton { control: modelData }
                        }
                    }
                }
            }
        }
    }
}
