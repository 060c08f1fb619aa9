import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The Tables tab of a database: its objects, or the rows of one table page by page. Which schema,
// table and page are shown lives in the address, so a link reopens the same page.
Column {
    id: tables
    objectName: "databaseTables"
    property string base
    width: parent ? parent.width : 600
    spacing: 16

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function linkValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = tables.location.length >= 0 ? ViewLinks.value(key) : null
        return v === undefined || v === null ? "" : String(v)
    }
    // Read together from one address, so a change of several keys never asks for a mixed path.
    readonly property var link: ({ schema: linkValue("schema"), table: linkValue("table"),
                                   page: DatabaseExplorer.pageOf(linkValue("rowPage")) })
    readonly property string schema: link.schema
    readonly property string table: link.table
    readonly property int page: link.page
    readonly property bool showingTable: table.length > 0
    readonly property string contentPath: link.table.length > 0
                                          ? DatabaseExplorer.rowsPath(base, link.schema, link.table, link.page)
                                          : DatabaseExplorer.objectsPath(base, link.schema)

    function showResult(from, data) {
        if (data === null || data === undefined)
            return
        AppBottomSheet.show(from, resultSheet, "Query result",
                            { linkId: "database-query-result", allowedParentDrawers: ["live-resource"],
                              contentProperties: { result: data } })
    }

    Flow {
        width: parent.width
        spacing: 8
        KitButton {
            objectName: "databaseTablesBack"
            visible: tables.showingTable
            kind: "text"
            text: "Tables"
            onClicked: ViewLinks.update({ table: null, rowPage: null })
        }
        ApiFormButton {
            label: "Manage database object"
            path: tables.base + "/explorer/advanced"
            method: "POST"
            impact: true
            fields: DatabaseExplorer.manageObjectFields()
        }
        ApiFormButton {
            id: runButton
            objectName: "databaseRunQuery"
            label: "Run SQL query"
            path: tables.base + "/explorer/query"
            method: "POST"
            defaults: ({ rowLimit: 100 })
            fields: DatabaseExplorer.runQueryFields()
            // The grid's model reads the reply itself; a large result is never made script objects.
            replyHandle: true
            onSaved: (data) => tables.showResult(runButton, data)
        }
        KitButton {
            objectName: "databasePreviousPage"
            visible: tables.showingTable
            enabled: tables.page > 1
            kind: "text"
            text: "Previous"
            onClicked: ViewLinks.update({ rowPage: String(tables.page - 1) })
        }
        KitButton {
            objectName: "databaseNextPage"
            visible: tables.showingTable
            kind: "text"
            text: "Next"
            onClicked: ViewLinks.update({ rowPage: String(tables.page + 1) })
        }
    }

    ApiContent {
        id: content
        objectName: "databaseTablesContent"
        width: parent.width
        path: tables.contentPath
        delegate: Component {
            Loader {
                id: shown
                // The reply unconverted: the explorer reads it in C++.
                property var reply: null
                width: parent ? parent.width : 0
                sourceComponent: tables.showingTable ? rowsView : objectList
                onLoaded: item.reply = Qt.binding(function () { return shown.reply })
            }
        }
    }

    Component {
        id: objectList
        Column {
            id: objectColumn
            property var reply: null
            readonly property var objects: DatabaseExplorer.objects(reply)
            width: parent ? parent.width : 0
            DataDetails {
                visible: objectColumn.objects.length === 0
                width: parent.width
                data: objectColumn.objects.length === 0 ? objectColumn.reply : null
            }
            Repeater {
                model: objectColumn.objects
                delegate: AbstractButton {
                    id: line
                    objectName: "databaseObject-" + modelData.name
                    width: objectColumn.width
                    height: 56
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Accessible.onPressAction: line.clicked()
                    onClicked: ViewLinks.update({ schema: modelData.openSchema.length > 0 ? modelData.openSchema : null,
                                                  table: modelData.name.length > 0 ? modelData.name : null,
                                                  rowPage: null })
                    background: Rectangle {
                        color: line.hovered || line.visualFocus ? Theme.color.surfaceContainerLow : "transparent"
                        radius: 6
                    }
                    contentItem: Row {
                        spacing: 12
                        leftPadding: 8
                        AppIcon {
                            name: "data-object"
                            size: 20
                            color: Theme.color.onSurfaceVariant
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: modelData.name
                                color: Theme.color.onSurface
                                font.pixelSize: 15
                            }
                            Text {
                                text: modelData.schema
                                color: Theme.color.onSurfaceVariant
                                font.pixelSize: 13
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: rowsView
        Column {
            id: rowsColumn
            property var reply: null
            readonly property var view: DatabaseExplorer.rowsView(reply)
            width: parent ? parent.width : 0
            spacing: 12
            KitButton {
                id: insertButton
                objectName: "databaseInsertRow"
                kind: "outlined"
                text: "Insert row"
                onClicked: insertAction.trigger()
                Accessible.onPressAction: insertAction.trigger()
                OverlayAction {
                    id: insertAction
                    label: "Insert database row"
                    handler: function () {
                        return AppBottomSheet.show(insertButton, rowEditor, "Insert row", {
                            linkId: "Insert database row", allowedParentDrawers: ["live-resource"],
                            contentProperties: { base: tables.base, schema: tables.schema, table: tables.table,
                                                 columns: rowsColumn.view.columns, keyNames: [], row: null }
                        })
                    }
                }
            }
            Repeater {
                model: rowsColumn.view.rows
                delegate: KitCard {
                    id: rowCard
                    objectName: "databaseRowCard"
                    // The row as the reply gave it (a handle): its columns keep their order and its
                    // values go back to the service as received.
                    readonly property var row: modelData
                    width: rowsColumn.width
                    DatabaseResultDetails {
                        width: parent.width
                        result: rowCard.row
                        singleRow: true
                    }
                    Flow {
                        visible: rowsColumn.view.keyNames.length > 0
                        width: parent.width
                        spacing: 8
                        KitButton {
                            id: editButton
                            objectName: "databaseEditRow"
                            kind: "outlined"
                            text: "Edit row"
                            onClicked: AppBottomSheet.show(editButton, rowEditor, "Edit row", {
                                linkId: "Edit database row", allowedParentDrawers: ["live-resource"],
                                contentProperties: { base: tables.base, schema: tables.schema, table: tables.table,
                                                     columns: rowsColumn.view.columns,
                                                     keyNames: rowsColumn.view.keyNames, row: rowCard.row }
                            })
                        }
                        // The same form as a form button, opened directly: every card carries the
                        // same label, and one overlay action per label is all a scope keeps.
                        KitButton {
                            id: deleteButton
                            objectName: "databaseDeleteRow"
                            property bool opening: false
                            kind: "outlined"
                            text: "Delete database row"
                            tone: Theme.color.error
                            onClicked: {
                                if (opening)
                                    return
                                opening = true
                                KitSheets.apiForm(deleteButton, [], tables.base + "/explorer/rows", "Delete database row", {
                                    method: "DELETE", impact: true,
                                    defaults: DatabaseExplorer.deleteDefaults(tables.schema, tables.table,
                                                                              rowsColumn.view.keyNames, rowCard.row)
                                }).then(function () { deleteButton.opening = false })
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: rowEditor
        DatabaseRowEditor {}
    }
    Component {
        id: resultSheet
        DatabaseResultDetails {}
    }
}
