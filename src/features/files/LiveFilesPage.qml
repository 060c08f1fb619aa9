import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Files

// The workspace's file managers, and one storage space's objects as folders: upload, new folder, up
// one folder, details with download and share, versions, move, copy and the recycle bin. The space,
// folder, search and sort live in the address; the sheets are address-kept.
Item {
    id: page
    objectName: "liveFilesPage"
    // Given by a space's detail view: that space, without the page header and the manager list.
    property var spaceId: null
    property string title: "File Manager"

    LiveFilesPageState { id: pageState }
    // The sheets name their own property pageState: they are handed the page's through this.
    readonly property var filesState: pageState

    readonly property bool embedded: spaceId !== null && spaceId !== undefined && String(spaceId).length > 0
    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function addressValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = page.location.length >= 0 ? ViewLinks.value(key) : null
        return v === null || v === undefined ? "" : String(v)
    }
    readonly property string space: embedded ? String(spaceId) : addressValue("space")
    readonly property string folder: {
        var f = addressValue("folder")
        return f.length === 0 ? "" : pageState.folderOf(f)
    }
    readonly property string objectsPath: space.length > 0 ? pageState.spaceApi(space, "/objects") : ""
    // Inside a space's detail panel the page's sheets open above that panel instead of closing it
    // (and the page with it).
    function keptBeneath(ids) { return embedded ? ids.concat(["live-resource"]) : ids }

    Text {
        objectName: "chooseWorkspace"
        visible: pageState.workspace.length === 0
        anchors.centerIn: parent
        text: "Choose a workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 16
        Accessible.name: text
    }

    // Actions of the page.
    function openManager(row) {
        return pageState.openManager(row).then(function (id) {
            if (id && page.visible)
                ViewLinks.update({ space: id, folder: null })
        })
    }
    function openFolder(row) {
        ViewLinks.update({ folder: pageState.folderOf(row.objectPath || ""), search: null })
    }
    function upOneFolder() {
        var up = pageState.parentFolder(page.folder)
        ViewLinks.update({ folder: up.length > 0 ? up : null })
    }
    function download(row, versionId, version) {
        return pageState.download(page.space, row, versionId || "", version || null).then(function (saved) {
            // Where it went: the user picked only the folder.
            if (saved && page.visible)
                Feedback.show("File downloaded. Saved as " + saved + ".")
        })
    }
    function spaceForm(fields, rest, title, named) {
        var path = pageState.spaceApi(page.space, rest)
        if (path.length === 0)
            return pageState.refuse("Invalid API path.")
        return KitSheets.apiForm(page, fields, path, title, named)
    }
    function objectForm(row, rest, fields, title, named) {
        var path = pageState.objectApi(page.space, pageState.rowId(row), rest)
        if (path.length === 0)
            return pageState.refuse("Invalid API path.")
        return KitSheets.apiForm(page, fields, path, title, named)
    }
    function newFolder() {
        return spaceForm([{ key: "path", label: "Folder path", initial: page.folder }], "/folders", "Create folder")
    }
    function manage(row, action) {
        return objectForm(row, "/manage", [{ key: "destinationPath", label: "Destination path", initial: "" }],
                          action === "move" ? "Move file" : "Copy file",
                          { method: "PATCH", defaults: { action: action } })
    }
    // The forms without fields say what they will do to which item.
    function recycle(row) {
        return spaceForm([], "/bulk", "Move to recycle bin",
                         { defaults: { action: "recycle", objectIds: [pageState.rowId(row)] },
                           message: pageState.displayName(row) + " moves to the recycle bin, from where it can be restored." })
    }
    // The forms opened from a sheet keep that sheet open beneath them, so that it shows the change.
    function restoreRecycled(row) {
        return spaceForm([], "/bulk", "Restore recycled file",
                         { defaults: { action: "restore", objectIds: [pageState.rowId(row)] },
                           message: pageState.displayName(row) + " returns from the recycle bin to its folder.",
                           allowedParentDrawers: page.keptBeneath(["file-trash"]) })
    }
    function restoreVersion(row, version) {
        var path = pageState.versionApi(page.space, pageState.rowId(row), String(version.id))
        if (path.length === 0)
            return pageState.refuse("Invalid API path.")
        return KitSheets.apiForm(page, [], path, "Restore file version",
                                 { defaults: {},
                                   message: version.title + " of " + pageState.displayName(row) + " becomes its current content.",
                                   allowedParentDrawers: page.keptBeneath(["file-versions"]) })
    }
    function share(row) {
        var reply = null
        return spaceForm([{ key: "expiresInHours", label: "Expires after hours", initial: "24", number: true }],
                         "/shares", "Create share link",
                         { defaults: { objectId: pageState.rowId(row) }, onSaved: function (data) { reply = data },
                           allowedParentDrawers: page.keptBeneath(["file-details"]) })
            .then(function () {
                if (reply !== null && reply !== undefined && page.visible)
                    return AppBottomSheet.show(page, shareSheet, "Share link",
                                               { contentProperties: { data: reply }, allowedParentDrawers: page.keptBeneath(["file-details"]) })
            })
    }
    function fileDetails(row) {
        var id = pageState.rowId(row)
        return AppBottomSheet.show(page, detailsSheet, pageState.displayName(row), {
            linkId: "file-details",
            linkArguments: { file: id },
            contentProperties: { row: row },
            allowedParentDrawers: page.keptBeneath([])
        })
    }
    function fileVersions(row) {
        var path = pageState.objectApi(page.space, pageState.rowId(row), "/versions")
        if (path.length === 0)
            return pageState.refuse("Invalid API path.")
        return AppBottomSheet.show(page, versionsSheet, "File versions", {
            linkId: "file-versions",
            linkArguments: { file: pageState.rowId(row) },
            contentProperties: { row: row, path: path },
            allowedParentDrawers: page.keptBeneath([])
        })
    }
    function recycleBin() {
        var path = pageState.spaceApi(page.space, "/objects?status=recycled")
        if (path.length === 0)
            return pageState.refuse("Invalid API path.")
        return AppBottomSheet.show(page, trashSheet, "Recycle bin", { linkId: "file-trash", contentProperties: { path: path },
                                                                allowedParentDrawers: page.keptBeneath([]) })
    }

    Component {
        id: body
        Column {
            width: parent ? parent.width : 0
            spacing: 16

            Text {
                objectName: "filesError"
                visible: pageState.error.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: pageState.error
                color: Theme.color.error
                font.pixelSize: 14
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Column {
                visible: pageState.busy
                width: parent.width
                spacing: 4
                KitProgressBar {
                    objectName: "filesProgress"
                    width: parent.width
                    indeterminate: pageState.progress < 0
                    value: Math.max(0, pageState.progress)
                    Accessible.name: pageState.progressText.length > 0 ? pageState.progressText : "Working"
                }
                Text {
                    objectName: "filesProgressText"
                    visible: pageState.progressText.length > 0
                    text: pageState.progressText
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                }
            }

            // The file managers of the workspace.
            Loader {
                active: page.space.length === 0
                visible: active
                width: parent.width
                height: item ? item.implicitHeight : 0
                sourceComponent: ApiContent {
                    id: managers
                    width: parent ? parent.width : 0
                    path: "/api/v1/storage/file-managers"
                    delegate: Component {
                        CollectionList {
                            property var data
                            width: managers.width
                            entries: {
                                var rows = pageState.managerEntries(data)
                                for (var i = 0; i < rows.length; ++i) {
                                    const row = rows[i].row
                                    rows[i].onOpen = function () { page.openManager(row) }
                                }
                                return rows
                            }
                            query: managerSearch.text
                            sort: managerSearch.sort
                            searchLabel: "Search file managers"
                            detailHeader: "Details"
                            metaHeader: "Status"
                            emptyTitle: "No file managers yet"
                            emptyMessage: "Your workspace file manager will appear here."
                            emptyIcon: "folder"
                            sizeSortable: false
                            onQueryEdited: (text) => managerSearch.text = text
                            onSortPicked: (key) => managerSearch.sort = key
                        }
                    }
                }
            }

            // One space's objects.
            Column {
                visible: page.space.length > 0
                width: parent.width
                spacing: 12

                Flow {
                    width: parent.width
                    spacing: 8
                    KitButton {
                        objectName: "uploadFiles"
                        kind: "filled"
                        iconName: "upload"
                        text: "Upload"
                        enabled: !pageState.busy
                        onClicked: pageState.upload(page.space, page.folder)
                    }
                    KitButton {
                        objectName: "newFolder"
                        kind: "outlined"
                        iconName: "add"
                        text: "New folder"
                        onClicked: newFolderAction.trigger()
                    }
                    KitButton {
                        objectName: "openRecycleBin"
                        kind: "outlined"
                        iconName: "trash"
                        text: "Recycle bin"
                        onClicked: trashAction.trigger()
                    }
                    KitButton {
                        objectName: "upOneFolder"
                        visible: page.folder.length > 0
                        kind: "text"
                        // As tall as its neighbours, so that the row's texts line up.
                        implicitHeight: Theme.buttonMinHeight
                        iconName: "folder-up"
                        text: "Up one folder"
                        onClicked: page.upOneFolder()
                    }
                }
                Text {
                    objectName: "folderHeading"
                    width: parent.width
                    elide: Text.ElideMiddle
                    text: page.folder.length > 0 ? "/" + page.folder : "All files"
                    color: Theme.color.onSurface
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Loader {
                    active: page.objectsPath.length > 0
                    width: parent.width
                    height: item ? item.implicitHeight : 0
                    sourceComponent: ApiContent {
                        id: objects
                        width: parent ? parent.width : 0
                        path: page.objectsPath
                        delegate: Component {
                            CollectionList {
                                id: objectList
                                property var data
                                width: objects.width
                                entries: {
                                    var rows = pageState.objectEntries(data, page.folder)
                                    for (var i = 0; i < rows.length; ++i) {
                                        const row = rows[i].row
                                        const isFolder = rows[i].folder
                                        rows[i].onOpen = function () {
                                            if (isFolder)
                                                page.openFolder(row)
                                            else
                                                detailsAction.open(row)
                                        }
                                    }
                                    return rows
                                }
                                query: page.addressValue("search")
                                sort: page.addressValue("sort") || "name"
                                searchLabel: "Search this folder"
                                detailHeader: "Size"
                                metaHeader: "Versions"
                                emptyTitle: "This folder is empty"
                                emptyMessage: "Upload files or create a folder to get started."
                                emptyIcon: "folder"
                                sizeSortable: true
                                onQueryEdited: (text) => ViewLinks.update({ search: text.length > 0 ? text : null })
                                onSortPicked: (key) => ViewLinks.update({ sort: key })
                                onMenuChosen: function (id, item) {
                                    var entry = objectList.entryOf(id)
                                    if (!entry)
                                        return
                                    if (item === "Versions")
                                        versionsAction.open(entry.row)
                                    else if (item === "Move")
                                        page.manage(entry.row, "move")
                                    else if (item === "Copy")
                                        page.manage(entry.row, "copy")
                                    else if (item === "Recycle")
                                        page.recycle(entry.row)
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "invalidSpace"
                    visible: page.space.length > 0 && page.objectsPath.length === 0
                    text: "Invalid API path."
                    color: Theme.color.error
                    font.pixelSize: 14
                }
            }
            Item { width: 1; height: 24 }
        }
    }

    // The manager list's search and sort stay in the page, not in the address.
    QtObject {
        id: managerSearch
        property string text: ""
        property string sort: "name"
    }

    Loader {
        active: pageState.workspace.length > 0 && !page.embedded
        anchors.fill: parent
        sourceComponent: PageContent {
            title: page.title
            subtitle: page.space.length > 0 ? "Browse and manage your files." : "Keep your files organised and within reach."
            maxWidth: 1280
            action: page.space.length > 0 ? backAction : null
            Loader {
                width: parent ? parent.width : 0
                height: item ? item.implicitHeight : 0
                sourceComponent: body
            }
        }
    }
    Loader {
        active: pageState.workspace.length > 0 && page.embedded
        anchors.fill: parent
        sourceComponent: Flickable {
            contentWidth: width
            contentHeight: embeddedBody.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Loader {
                id: embeddedBody
                width: parent.width
                height: item ? item.implicitHeight : 0
                sourceComponent: body
            }
        }
    }
    Component {
        id: backAction
        KitButton {
            objectName: "fileManagersBack"
            kind: "outlined"
            iconName: "arrow-back"
            text: "File managers"
            onClicked: ViewLinks.update({ space: null, folder: null, search: null })
        }
    }

    // Sheets, their presses guarded so that a second press while one opens is ignored, and their
    // restore handlers, so that a link reopens them.
    OverlayAction {
        id: newFolderAction
        label: "Create folder"
        handler: function () { return page.newFolder() }
    }
    OverlayAction {
        id: trashAction
        label: "Recycle bin"
        handler: function () { return page.recycleBin() }
    }
    QtObject {
        id: detailsAction
        function open(row) { return page.fileDetails(row) }
    }
    QtObject {
        id: versionsAction
        function open(row) { return page.fileVersions(row) }
    }
    Loader {
        active: pageState.workspace.length > 0 && page.space.length > 0
        sourceComponent: Item {
            OverlayRestore {
                label: "file-details"
                rawId: true
                handler: function (args) {
                    var wanted = args && args.file ? String(args.file) : ""
                    return pageState.findRow(page.space, wanted).then(function (row) {
                        if (row && page.visible)
                            return page.fileDetails(row)
                    })
                }
            }
            OverlayRestore {
                label: "file-versions"
                rawId: true
                handler: function (args) {
                    var wanted = args && args.file ? String(args.file) : ""
                    return pageState.findRow(page.space, wanted).then(function (row) {
                        if (row && page.visible)
                            return page.fileVersions(row)
                    })
                }
            }
            OverlayRestore {
                label: "file-trash"
                rawId: true
                handler: function () { return page.recycleBin() }
            }
        }
    }

    Component {
        id: detailsSheet
        FileDetailsSheet {
            filesPage: page
        }
    }
    Component {
        id: versionsSheet
        FileVersionsSheet {
            filesPage: page
            pageState: page.filesState
        }
    }
    Component {
        id: trashSheet
        RecycleBinSheet {
            filesPage: page
            pageState: page.filesState
        }
    }
    Component {
        id: shareSheet
        DataDetails {
            objectName: "shareLinkDetails"
            property var overlayRoute: null
            node: page.filesState.shareDetails(data)
        }
    }
}
