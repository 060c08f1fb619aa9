import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// A window with the kit's views: a collection list, a record view of one API path and the sheet
// layer that forms open in, with the window's feedback area.
Item {
    id: root
    width: 1000
    height: 700
    property var entries: []
    property string query: ""
    property string sort: "name"
    property string contentPath: ""
    property string view: "list" // list, details or content
    property var detailsData: null
    property var lastResult: undefined
    property int resultCount: 0
    property var savedData: undefined
    readonly property alias list: collection
    readonly property alias host: host
    readonly property alias page: page

    function openApiForm(fields, path, title, named) {
        var options = named || {}
        options.onSaved = function (data) { root.savedData = data }
        return KitSheets.apiForm(page, fields, path, title, options).then(function () { root.resultCount += 1 })
    }
    function openRecordForm(fields, title, named) {
        return KitSheets.editForm(page, fields, title, named || {}).then(function (result) {
            root.lastResult = result
            root.resultCount += 1
        })
    }
    function openAttachment(name) {
        return KitSheets.previewAttachment(page, name).then(function () { root.resultCount += 1 })
    }
    function openConfirm(title, message, named) {
        return KitSheets.confirmAction(page, title, message, named || {}).then(function (result) {
            root.lastResult = result
            root.resultCount += 1
        })
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    OverlayLinkHost {
        id: host
        anchors.fill: parent
        messageArea: feedbackArea

        Item {
            id: page
            objectName: "page"
            anchors.fill: parent

            PageContent {
                anchors.fill: parent
                visible: root.view === "list"
                title: "Files"
                subtitle: "Everything in this storage space"
                action: Component { KitButton { kind: "outlined"; text: "Upload" } }
                CollectionList {
                    id: collection
                    entries: root.entries
                    query: root.query
                    sort: root.sort
                    searchLabel: "Search files"
                    detailHeader: "Size"
                    metaHeader: "Type"
                    emptyTitle: "No files yet"
                    emptyMessage: "Upload a file to get started."
                    sizeSortable: true
                    onQueryEdited: (text) => root.query = text
                    onSortPicked: (key) => root.sort = key
                }
            }

            PageContent {
                anchors.fill: parent
                visible: root.view === "details"
                title: "Application"
                pairCards: true
                SectionCard {
                    title: "Overview"
                    StatusBadge { status: "Running" }
                    DetailRow { width: parent.width; label: "Region"; value: "eu-central" }
                }
                SectionCard {
                    title: "Build"
                    StatusBadge { status: "Pending" }
                    DetailRow { width: parent.width; label: "Stage"; value: "2 of 4" }
                }
                SectionCard {
                    title: "Details"
                    DataDetails { width: parent.width; data: root.detailsData }
                }
            }

            PreviewGate {
                anchors.fill: parent
                visible: root.view === "gate"
                Text {
                    objectName: "gatedBody"
                    text: "Sample page"
                    color: Theme.color.onSurface
                }
            }

            PageContent {
                anchors.fill: parent
                visible: root.view === "content"
                title: "Records"
                action: Component {
                    Row {
                        spacing: 8
                        ApiFormButton {
                            objectName: "addRecordButton"
                            label: "Add record"
                            path: "/api/v1/kit/records"
                            fields: [{key: "name", label: "Name"}]
                        }
                        ApiFormButton {
                            objectName: "deleteRecordButton"
                            label: "Delete record"
                            path: "/api/v1/kit/records"
                            method: "DELETE"
                        }
                    }
                }
                ApiContent {
                    objectName: "recordsContent"
                    path: root.contentPath
                }
            }
        }
    }

    FeedbackArea {
        id: feedbackArea
        z: 2000
    }
}
