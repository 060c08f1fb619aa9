import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The detail view of one sample resource: the back button, its status, the tab chips (kept in the
// address's `tab`) and the open tab. It keeps the restore handlers of its forms and sheets
// registered, whatever tab is open, so a link reopens them.
PageContent {
    id: detail
    objectName: "previewResourceDetail"
    required property Item host
    required property PreviewResourcesState pageState

    readonly property string kind: pageState.kind
    title: pageState.name
    pairCards: false
    maxWidth: 1280
    action: Component {
        ShellIconButton {
            objectName: "backToList"
            iconName: "arrow-back"
            tooltip: "Back to list"
            onClicked: ViewLinks.update({ resource: null, tab: null })
        }
    }

    Item {
        implicitHeight: 28
        StatusBadge {
            id: badge
            objectName: "resourceStatus"
            status: detail.pageState.status
            maximumWidth: parent.width
        }
    }

    Flickable {
        objectName: "resourceTabs"
        implicitHeight: 52
        contentWidth: chips.width
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: chips
            spacing: 8
            Repeater {
                model: detail.pageState.tabs
                delegate: PreviewResourceChip {
                    required property string modelData
                    objectName: "tab-" + modelData
                    text: modelData
                    selected: detail.pageState.tab === modelData
                    onClicked: ViewLinks.update({ tab: modelData })
                }
            }
        }
    }

    Loader {
        id: content
        objectName: "tabContent"
        sourceComponent: {
            switch (detail.pageState.tab) {
            case "Overview": return overviewTab
            case "Ridiraments": case "Logs": return appTabs
            case "Users": case "Backups": return databaseTabs
            case "Objects": case "Access": return spaceTabs
            case "DNS records": case "TLS": return domainTabs
            case "Settings": return settingsTab
            }
            return null
        }
    }
    Component {
        id: overviewTab
        PreviewResourceOverview { host: detail.host; pageState: detail.pageState }
    }
    Component {
        id: appTabs
        PreviewResourceAppTabs { host: detail.host; pageState: detail.pageState }
    }
    Component {
        id: databaseTabs
        PreviewResourceDatabaseTabs { host: detail.host; pageState: detail.pageState }
    }
    Component {
        id: spaceTabs
        PreviewResourceSpaceTabs { host: detail.host; pageState: detail.pageState }
    }
    Component {
        id: domainTabs
        PreviewResourceDomainTabs { host: detail.host; pageState: detail.pageState }
    }
    Component {
        id: settingsTab
        PreviewResourceSettings { host: detail.host; pageState: detail.pageState }
    }

    // The restore handlers of the view's forms and sheets.
    OverlayRestore {
        label: detail.kind === "apps" ? "Ridira " + detail.pageState.name : ""
        handler: function () { return detail.host.deploy() }
    }
    OverlayRestore {
        label: detail.kind === "apps" ? "Add environment variable" : ""
        handler: function () { return detail.host.environmentAction("", "Add") }
    }
    OverlayRestore {
        label: detail.kind === "domains" ? "Add DNS record" : ""
        handler: function () { return detail.host.dnsAction("", -1, "Add") }
    }
    OverlayRestore {
        label: detail.kind === "dbs" ? "Add user" : ""
        handler: function () { return detail.host.appendValue("Users", "Add user") }
    }
    OverlayRestore {
        label: detail.kind === "spaces" ? "Create access key" : ""
        handler: function () { return detail.host.appendValue("Access keys", "Create access key") }
    }
    OverlayRestore {
        label: detail.kind === "spaces" ? "Create sharing rule" : ""
        handler: function () { return detail.host.appendValue("Sharing", "Create sharing rule") }
    }
    // Restore handlers per line and object: items, so that they find the window's sheet host.
    Item {
        implicitHeight: 0
        Repeater {
            model: detail.kind === "apps" ? detail.pageState.environmentLines : []
            delegate: Item {
                id: variableLinks
                required property string modelData
                readonly property string key: modelData.split("=")[0]
                OverlayRestore {
                    rawId: true
                    label: detail.pageState.environmentLinkId("edit", variableLinks.key)
                    handler: function () { return detail.host.environmentAction(variableLinks.modelData, "Edit") }
                }
                OverlayRestore {
                    rawId: true
                    label: detail.pageState.environmentLinkId("delete", variableLinks.key)
                    handler: function () { return detail.host.environmentAction(variableLinks.modelData, "Delete") }
                }
            }
        }
        Repeater {
            model: detail.kind === "domains" ? detail.pageState.dnsRows : []
            delegate: Item {
                id: recordLinks
                required property var modelData
                OverlayRestore {
                    rawId: true
                    label: detail.pageState.dnsLinkId("edit", recordLinks.modelData.index)
                    handler: function () {
                        return detail.host.dnsAction(recordLinks.modelData.line, recordLinks.modelData.index, "Edit")
                    }
                }
                OverlayRestore {
                    rawId: true
                    label: detail.pageState.dnsLinkId("delete", recordLinks.modelData.index)
                    handler: function () {
                        return detail.host.dnsAction(recordLinks.modelData.line, recordLinks.modelData.index, "Delete")
                    }
                }
            }
        }
        Repeater {
            model: detail.pageState.documentNames
            delegate: Item {
                id: documentLink
                required property string modelData
                OverlayRestore {
                    label: documentLink.modelData
                    handler: function () { return KitSheets.previewAttachment(detail.host, documentLink.modelData) }
                }
            }
        }
    }
}
