import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The Ridiraments and Logs tabs of a sample application.
Column {
    id: tab
    required property Item host
    required property PreviewResourcesState pageState
    spacing: 0

    SectionCard {
        objectName: "deploymentsTab"
        visible: tab.pageState.tab === "Ridiraments"
        width: tab.width
        title: "Ridirament history"
        Repeater {
            model: tab.pageState.historyLines
            delegate: PreviewResourceRow {
                id: historyRow
                required property string modelData
                objectName: "deployment-" + modelData
                width: parent ? parent.width : 0
                iconName: "check"
                title: modelData
                tappable: true
                onClicked: lineAction.trigger()
                OverlayAction {
                    id: lineAction
                    label: "Ridirament: " + historyRow.modelData
                    handler: function () { return tab.host.showDeployment(historyRow.modelData) }
                }
            }
        }
    }

    SectionCard {
        objectName: "logsTab"
        visible: tab.pageState.tab === "Logs"
        width: tab.width
        title: "Runtime logs"
        TextEdit {
            objectName: "runtimeLogs"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.color.onSurface
            selectionColor: Theme.color.primaryContainer
            selectedTextColor: Theme.color.onPrimaryContainer
            font.family: "monospace"
            font.pixelSize: 14
            readonly property string plain: tab.pageState.status === "Stopped" ? "Application is stopped."
                  : "[10:42:01] Starting application\n[10:42:02] Listening on port 3000\n[10:42:03] GET / 200\n[10:42:06] Health check passed"
            // Line height 1.8: a text control has no line height of its own, rich text has.
            textFormat: TextEdit.RichText
            text: "<div style=\"line-height:180%\">" + plain.split("\n").join("<br>") + "</div>"
            Accessible.role: Accessible.StaticText
            Accessible.name: plain
        }
        KitButton {
            kind: "text"
            text: "Refresh"
            onClicked: Feedback.show("Sample logs refreshed")
        }
    }
}
