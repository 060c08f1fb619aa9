import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The preview file manager: the three sample file managers, their folders and files, and the menu's
// edits, all on the view-state store's sample data. Nothing is uploaded, shared or written to disk.
Item {
    id: page
    objectName: "filesPage"

    PreviewFilesState { id: files }

    property bool alive: true
    Component.onDestruction: alive = false

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function addressValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = page.location.length >= 0 ? ViewLinks.value(key) : null
        return v === null || v === undefined ? "" : String(v)
    }
    readonly property string manager: addressValue("manager")
    readonly property string parentFolder: addressValue("folder")
    readonly property bool grid: addressValue("view") === "grid"
    readonly property string search: addressValue("search")
    readonly property int revision: files.revision
    // Each reads the revision inside its expression: compiled QML drops a read whose value goes
    // unused, and the dependency with it, so a changed folder would not show.
    readonly property bool available: page.revision >= 0 && files.isAvailable(page.manager, page.parentFolder)
    readonly property var currentFolder: page.revision >= 0 ? files.item(page.parentFolder) : null
    readonly property var shown: page.revision >= 0 ? files.items(page.manager, page.parentFolder, page.search) : []
    readonly property var everything: page.revision >= 0 && page.manager.length > 0 ? files.allItems(page.manager) : []

    // Actions.
    function open(item) {
        if (item.folder)
            ViewLinks.update({ folder: item.id, search: null })
        else
            KitSheets.previewAttachment(page, item.name)
    }
    function back() {
        if (page.parentFolder.length > 0) {
            var up = page.currentFolder.parent || ""
            ViewLinks.update({ folder: up.length > 0 ? up : null, search: null })
        } else {
            ViewLinks.update({ manager: null, search: null })
        }
    }
    function addFile(folder) {
        var manager = page.manager, parent = page.parentFolder
        var title = folder ? "New folder" : "Upload sample file"
        var fields = folder ? [{ label: "Folder name", value: "" }] : [{ label: "File name", value: "Project proposal.pdf" }]
        var named = folder ? { submit: "Create" }
                           : { submit: "Add sample", notice: "Preview upload adds a sample record. No device file is uploaded." }
        return KitSheets.editForm(page, fields, title, named).then(function (result) {
            if (!result || !page.alive)
                return
            files.add(manager, parent, folder ? result["Folder name"] : result["File name"], folder)
        })
    }
    function fileAction(item, entry) {
        var id = item.id
        if (entry === "Rename") {
            return KitSheets.editForm(page, [{ label: "Name", value: item.name }], "Rename", { linkId: "rename-" + id }).then(function (result) {
                if (result && page.alive)
                    files.rename(id, result["Name"])
            })
        }
        if (entry === "Delete") {
            return KitSheets.confirmAction(page, "Delete " + item.name + "?",
                                           item.folder ? "This removes the folder and its contents from the preview." : "This removes this sample file.",
                                           { action: "Delete", destructive: true, linkId: "delete-" + id }).then(function (yes) {
                if (yes === true && page.alive)
                    files.remove(id)
            })
        }
        if (entry === "Copy" || entry === "Move") {
            var title = entry === "Copy" ? "Copy to folder" : "Move to folder"
            var options = files.pickerChoices(id).map(function (n) { return SearchableSelect.option(n, { icon: "folder" }) })
            return SearchableSelect.show(page, options, title, { linkId: entry.toLowerCase() + "-" + id }).then(function (ids) {
                if (!ids || ids.length === 0 || !page.alive)
                    return
                if (entry === "Copy") {
                    files.copyTo(id, String(ids[0]))
                } else {
                    var refusal = files.moveTo(id, String(ids[0]))
                    if (refusal.length > 0)
                        Feedback.show(refusal)
                }
            })
        }
        if (entry === "Share") {
            return KitSheets.editForm(page, [
                { label: "Access", value: "View only", options: ["View only", "Download"] },
                { label: "Expires", value: "7 days", options: ["1 day", "7 days", "30 days"] }
            ], "Share " + item.name, { linkId: "share-" + id, submit: "Create preview link",
                                       notice: "The preview link is not publicly accessible." }).then(function (result) {
                if (result && page.alive)
                    return page.previewLink(id, files.shareText(id, result["Access"], result["Expires"]))
            })
        }
        if (entry === "Versions") {
            return AppBottomSheet.show(page, versionsSheet, "File versions", {
                linkId: "versions-" + id, contentProperties: { fileId: id }
            })
        }
    }
    function previewLink(id, text) {
        return AppBottomSheet.show(page, linkSheet, "Preview link", {
            linkId: "preview-link-" + id, width: "sm", contentProperties: { text: text }
        })
    }
    function restoreVersion(id, version, route) {
        var item = files.item(id)
        var label = "Restore " + item.name + " " + version + "?"
        return KitSheets.confirmAction(page, label, "Restore " + version + " in this preview?", { action: "Restore" }).then(function (yes) {
            if (yes !== true || !page.alive)
                return
            files.restoreVersion(id, version)
            if (route)
                route.pop(null)
            Feedback.show("Version restored locally")
        })
    }

    // The forms and pickers reopen from a link while a manager is open.
    Loader {
        active: page.manager.length > 0 && page.available
        sourceComponent: Item {
            OverlayRestore { label: "New folder"; handler: function () { return page.addFile(true) } }
            OverlayRestore { label: "Upload sample file"; handler: function () { return page.addFile(false) } }
            Repeater {
                model: page.everything
                delegate: Item {
                    id: holder
                    required property var modelData
                    Repeater {
                        model: files.menus(holder.modelData.id)
                        delegate: Item {
                            required property string modelData
                            OverlayRestore {
                                label: modelData.toLowerCase() + "-" + holder.modelData.id
                                rawId: true
                                handler: function () { return page.fileAction(holder.modelData, modelData) }
                            }
                        }
                    }
                    OverlayRestore {
                        label: "preview-link-" + holder.modelData.id
                        rawId: true
                        handler: function () { return page.previewLink(holder.modelData.id, files.shareAddress(holder.modelData.id)) }
                    }
                    Loader {
                        active: !holder.modelData.folder
                        sourceComponent: OverlayRestore {
                            label: holder.modelData.name
                            handler: function () { return KitSheets.previewAttachment(page, holder.modelData.name) }
                        }
                    }
                }
            }
        }
    }

    // The overview of the file managers.
    Loader {
        anchors.fill: parent
        active: page.manager.length === 0
        sourceComponent: PageContent {
            title: "Files"
            subtitle: "Your documents, always within reach."
            pairCards: true
            SectionCard {
                title: "Device backup"
                Row {
                    spacing: 12
                    AppIcon { name: "computer"; size: 24; color: Theme.color.onSurfaceVariant }
                    Column {
                        spacing: 2
                        Text { text: "Backup is not configured"; color: Theme.color.onSurface; font.pixelSize: 15; font.weight: Font.DemiBold }
                        Text { text: "Automatic device backups will be available in a later version."; color: Theme.color.onSurfaceVariant; font.pixelSize: 13; wrapMode: Text.Wrap }
                    }
                }
            }
            Text {
                text: "File managers"
                color: Theme.color.onSurface
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: files.managerNames
                delegate: KitCard {
                    required property string modelData
                    objectName: "manager:" + modelData
                    Item {
                        width: parent.width
                        height: 44
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData
                        Accessible.onPressAction: ViewLinks.update({ manager: modelData, folder: null })
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: ViewLinks.update({ manager: modelData, folder: null })
                        }
                        AppIcon { name: "folder"; size: 28; color: Theme.color.primary; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            x: 44
                            anchors.verticalCenter: parent.verticalCenter
                            Text { text: modelData; color: Theme.color.onSurface; font.pixelSize: 15; font.weight: Font.DemiBold }
                            Text {
                                objectName: "managerCount"
                                text: (page.revision >= 0 ? files.count(modelData) : 0) + " items"
                                color: Theme.color.onSurfaceVariant
                                font.pixelSize: 13
                            }
                        }
                        AppIcon { name: "chevron-right"; size: 22; color: Theme.color.onSurfaceVariant; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
            }
        }
    }

    // A manager or folder that the address names but the sample data lacks.
    Column {
        visible: page.manager.length > 0 && !page.available
        anchors.centerIn: parent
        spacing: 16
        Text {
            objectName: "folderUnavailable"
            text: "Folder unavailable"
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.color.onSurface
            font.pixelSize: 22
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        KitButton {
            objectName: "openFileManagers"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Open file managers"
            onClicked: ViewLinks.update({ manager: null, folder: null, panels: null })
        }
    }

    // One manager's folder.
    Loader {
        anchors.fill: parent
        active: page.manager.length > 0 && page.available
        sourceComponent: PageContent {
            title: page.manager
            subtitle: page.parentFolder.length > 0 ? (page.currentFolder.name || "") : "All files"
            action: Component {
                ShellIconButton {
                    objectName: "filesBack"
                    iconName: "arrow-back"
                    tooltip: "Back"
                    onClicked: page.back()
                }
            }
            Flow {
                spacing: 8
                KitButton { objectName: "uploadPreview"; iconName: "upload"; text: "Upload preview"; onClicked: page.addFile(false) }
                KitButton { objectName: "newFolder"; kind: "outlined"; iconName: "add"; text: "New folder"; onClicked: page.addFile(true) }
                ShellIconButton {
                    objectName: "viewSwitch"
                    iconName: page.grid ? "menu" : "view-split"
                    tooltip: page.grid ? "List view" : "Grid view"
                    onClicked: ViewLinks.update({ view: page.grid ? "list" : "grid" })
                }
            }
            KitTextField {
                objectName: "filesSearch"
                label: "Search files"
                trailingIcon: "search"
                trailingTip: "Search files"
                text: page.search
                onEdited: function (text) { ViewLinks.update({ search: text }) }
            }
            EmptyState {
                objectName: "folderEmpty"
                visible: page.shown.length === 0
                title: "This folder is empty"
            }
            // List view.
            Column {
                visible: !page.grid && page.shown.length > 0
                spacing: 0
                Repeater {
                    model: page.grid ? [] : page.shown
                    delegate: KitCard {
                        required property var modelData
                        objectName: "file:" + modelData.name
                        width: parent ? parent.width : 0
                        padding: 12
                        Item {
                            width: parent.width
                            height: 40
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Accessible.onPressAction: page.open(modelData)
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.open(modelData) }
                            AppIcon { name: modelData.folder ? "folder" : "document"; size: 26; color: modelData.folder ? Theme.color.primary : Theme.color.onSurfaceVariant; anchors.verticalCenter: parent.verticalCenter }
                            Column {
                                x: 40
                                width: parent.width - 40 - 44
                                anchors.verticalCenter: parent.verticalCenter
                                Text { width: parent.width; elide: Text.ElideRight; text: modelData.name; color: Theme.color.onSurface; font.pixelSize: 15 }
                                Text { text: modelData.folder ? "Folder" : modelData.size; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                            }
                            AppActionMenu {
                                objectName: "menu:" + modelData.name
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                label: "Actions for " + modelData.name
                                linkId: "file-menu-" + modelData.id
                                items: files.menus(modelData.id)
                                onChosen: function (entry) { page.fileAction(modelData, entry) }
                            }
                        }
                    }
                }
            }
            // Grid view.
            Flow {
                visible: page.grid && page.shown.length > 0
                spacing: 12
                Repeater {
                    model: page.grid ? page.shown : []
                    delegate: KitCard {
                        required property var modelData
                        objectName: "file:" + modelData.name
                        width: 168
                        padding: 12
                        Item {
                            width: parent.width
                            height: 112
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Accessible.onPressAction: page.open(modelData)
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.open(modelData) }
                            AppIcon { name: modelData.folder ? "folder" : "document"; size: 36; color: modelData.folder ? Theme.color.primary : Theme.color.onSurfaceVariant; anchors.horizontalCenter: parent.horizontalCenter; y: 8 }
                            Text {
                                y: 56
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                text: modelData.name
                                color: Theme.color.onSurface
                                font.pixelSize: 14
                            }
                            AppActionMenu {
                                objectName: "menu:" + modelData.name
                                anchors.right: parent.right
                                anchors.top: parent.top
                                anchors.rightMargin: -8
                                anchors.topMargin: -8
                                label: "Actions for " + modelData.name
                                linkId: "file-menu-" + modelData.id
                                items: files.menus(modelData.id)
                                onChosen: function (entry) { page.fileAction(modelData, entry) }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: linkSheet
        Column {
            property var overlayRoute: null
            property string text: ""
            spacing: 12
            TextEdit {
                objectName: "previewLinkText"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: parent.text
                color: Theme.color.onSurface
                font.pixelSize: 15
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Component {
        id: versionsSheet
        Column {
            id: versions
            property var overlayRoute: null
            property string fileId: ""
            readonly property var entry: page.revision >= 0 ? files.item(versions.fileId) : null
            spacing: 8
            Repeater {
                model: versions.entry.versions || []
                delegate: Item {
                    required property string modelData
                    width: versions.width
                    height: 48
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - restoreButton.width - 12
                        elide: Text.ElideRight
                        text: modelData
                        color: Theme.color.onSurface
                        font.pixelSize: 15
                    }
                    OverlayAction {
                        id: restoreAction
                        label: "Restore " + (versions.entry.name || "") + " " + modelData + "?"
                        handler: function () { return page.restoreVersion(versions.fileId, modelData, versions.overlayRoute) }
                    }
                    KitButton {
                        id: restoreButton
                        objectName: "restore:" + modelData
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "outlined"
                        text: "Restore"
                        onClicked: restoreAction.trigger()
                    }
                }
            }
        }
    }
}
