import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The DNS records and TLS tabs of a sample domain.
Column {
    id: tab
    required property Item host
    required property PreviewResourcesState pageState
    spacing: 0

    SectionCard {
        objectName: "dnsTab"
        visible: tab.pageState.tab === "DNS records"
        width: tab.width
        title: "DNS records"
        Repeater {
            model: tab.pageState.dnsRows
            delegate: PreviewResourceRow {
                id: recordRow
                required property var modelData
                objectName: "dns-" + modelData.index
                width: parent ? parent.width : 0
                title: modelData.shown
                monospace: true
                AppActionMenu {
                    label: recordRow.modelData.menuLabel
                    linkId: "dns-menu-" + tab.pageState.resourceId + "-" + recordRow.modelData.index
                    items: ["Edit", "Delete"]
                    onChosen: (item) => tab.host.dnsAction(recordRow.modelData.line, recordRow.modelData.index, item)
                }
            }
        }
        KitButton {
            objectName: "addRecord"
            kind: "outlined"
            iconName: "add"
            text: "Add record"
            onClicked: addRecord.trigger()
        }
        OverlayAction {
            id: addRecord
            label: "Add DNS record"
            handler: function () { return tab.host.dnsAction("", -1, "Add") }
        }
    }

    SectionCard {
        objectName: "tlsTab"
        visible: tab.pageState.tab === "TLS"
        width: tab.width
        title: "TLS certificate"
        DetailRow { width: parent.width; label: "Status"; value: tab.pageState.value("TLS", "Pending") }
        DetailRow { width: parent.width; label: "Issuer"; value: tab.pageState.value("Issuer", "Not issued") }
        DetailRow { width: parent.width; label: "Expires"; value: tab.pageState.value("Expires", "Not available") }
        KitButton {
            objectName: "renewPreview"
            kind: "filled"
            text: "Renew preview"
            onClicked: renew.trigger()
        }
        OverlayAction {
            id: renew
            label: "Renew certificate preview?"
            handler: function () {
                var workspace = tab.pageState.workspace
                var id = tab.pageState.resourceId
                var state = tab.pageState
                return KitSheets.confirmAction(tab.host, "Renew certificate preview?",
                                               "Simulate certificate renewal for " + state.name + "?",
                                               { action: "Renew" }).then(function (yes) {
                    if (yes)
                        state.renewCertificate(workspace, id)
                })
            }
        }
    }
}
