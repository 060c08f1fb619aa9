import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The Saved queries tab: save a query, and run, edit or delete each. A run always sends the stored
// text and the query's id, never text typed here.
Column {
    id: saved
    objectName: "databaseSavedQueries"
    property string base
    width: parent ? parent.width : 600
    spacing: 16

    // A run's reply is shown from the tab itself: the run refreshes the list, which rebuilds the card
    // that started it before the reply arrives.
    function run(from, record) {
        return KitSheets.apiForm(from, DatabaseExplorer.savedRunFields(record), saved.base + "/explorer/query",
                                 "Run " + DatabaseExplorer.recordText(record, "name"),
                                 { method: "POST", defaults: DatabaseExplorer.savedRunDefaults(record), replyHandle: true,
                                   onSaved: function (data) { saved.showResult(data) } })
    }
    function showResult(data) {
        if (data === null || data === undefined)
            return
        AppBottomSheet.show(saved, resultSheet, "Query result",
                            { linkId: "saved-query-result", allowedParentDrawers: ["live-resource"],
                              contentProperties: { result: data } })
    }

    ApiFormButton {
        objectName: "saveSqlQuery"
        label: "Save SQL query"
        path: saved.base + "/saved-queries"
        method: "POST"
        fields: DatabaseExplorer.savedQueryFields(({}))
    }

    ApiContent {
        width: parent.width
        path: saved.base + "/saved-queries"
        delegate: Component {
            Loader {
                id: shown
                property var reply: null
                width: parent ? parent.width : 0
                sourceComponent: Column {
                    id: list
                    readonly property var queries: DatabaseExplorer.savedQueries(shown.reply)
                    width: shown.width
                    spacing: 12
                    Row {
                        visible: list.queries.length === 0
                        spacing: 8
                        AppIcon { name: "code"; size: 20; color: Theme.color.onSurfaceVariant }
                        Text {
                            text: "No saved queries yet."
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 14
                        }
                    }
                    Repeater {
                        model: list.queries
                        delegate: KitCard {
                            id: card
                            objectName: "savedQueryCard"
                            readonly property string name: DatabaseExplorer.recordText(modelData, "name")
                            readonly property string queryId: DatabaseExplorer.recordText(modelData, "id")
                            width: list.width
                            Text {
                                text: card.name
                                color: Theme.color.onSurface
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                            }
                            Rectangle {
                                width: parent.width
                                height: sql.implicitHeight + 16
                                radius: 4
                                color: Theme.color.surfaceContainerLow
                                TextEdit {
                                    id: sql
                                    x: 8
                                    y: 8
                                    width: parent.width - 16
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: TextEdit.Wrap
                                    text: DatabaseExplorer.recordText(modelData, "query")
                                    color: Theme.color.onSurface
                                    font.family: "monospace"
                                    font.pixelSize: 13
                                }
                            }
                            Flow {
                                width: parent.width
                                spacing: 8
                                KitButton {
                                    id: runSaved
                                    objectName: "runSavedQuery"
                                    readonly property string label: "Run " + card.name
                                    kind: "outlined"
                                    text: label
                                    tone: Theme.buttonText
                                    onClicked: runAction.trigger()
                                    Accessible.onPressAction: runAction.trigger()
                                    OverlayAction {
                                        id: runAction
                                        label: runSaved.label
                                        handler: function () { return saved.run(runSaved, modelData) }
                                    }
                                }
                                ApiFormButton {
                                    label: "Edit " + card.name
                                    path: saved.base + "/saved-queries/" + encodeURIComponent(card.queryId)
                                    method: "PATCH"
                                    fields: DatabaseExplorer.savedQueryFields(modelData)
                                }
                                ApiFormButton {
                                    label: "Delete query " + card.name
                                    path: saved.base + "/saved-queries/" + encodeURIComponent(card.queryId)
                                    method: "DELETE"
                                    fields: []
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: resultSheet
        DatabaseResultDetails {}
    }
}
