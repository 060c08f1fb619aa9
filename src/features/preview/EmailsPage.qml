import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The preview mail page: six folders, a search, the sample mails of the current mailbox, a reader
// and the composer. Every change is a change of the view-state store; all view state lives in the
// address, so a link reopens the same view, reader or composer included.
Item {
    id: page
    objectName: "emailsPage"

    PreviewMailState { id: mailStore }

    property bool alive: true
    Component.onDestruction: alive = false
    // An automatic opening of the reader sheet is already scheduled.
    property bool previewScheduled: false

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    function addressValue(key) {
        // The address is read in the expression: compiled QML drops an unused read.
        var v = page.location.length >= 0 ? ViewLinks.value(key) : null
        return v === null || v === undefined ? "" : String(v)
    }
    readonly property string folder: addressValue("folder") || "Inbox"
    readonly property string query: addressValue("search")
    readonly property string layout: addressValue("layout") || "auto"
    readonly property string selected: addressValue("message")
    readonly property bool panelsOpen: addressValue("panels").length > 0
    // The workspace the page was drawn for; the shell draws the page anew on a switch.
    readonly property string workspace: mailStore.workspace

    // The revision is read inside each expression: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property var rows: mailStore.revision >= 0 ? mailStore.rows(page.folder, page.query) : []
    readonly property var selectedMail: mailStore.revision >= 0 ? mailStore.mail(page.selected) : ({})
    readonly property bool hasSelection: selectedMail.id !== undefined

    // Measures, from the window's width.
    readonly property real windowWidth: Window.window ? Window.window.width : width
    readonly property bool wide: windowWidth >= 600
    readonly property real sidebarWidth: !wide ? 0 : windowWidth >= 1000 ? 184 : 144
    readonly property real rail: wide ? 80 : 0
    readonly property bool toggleOffered: windowWidth - rail - sidebarWidth >= 820
    readonly property real contentWidth: frame.columnWidth - (wide ? sidebarWidth + 16 : 0)
    readonly property bool split: layout !== "single" && contentWidth >= 820

    // Actions.
    function openRow(row) {
        if (row.folder === "Drafts") {
            ViewLinks.update({ message: row.id })
            page.composeMail("Draft", mailStore.mail(row.id))
            return
        }
        mailStore.markRead(page.workspace, row.id)
        ViewLinks.update({ message: row.id })
    }
    function toggleStar(id) { mailStore.toggleStar(page.workspace, id) }
    function backToMailbox() { ViewLinks.update({ message: null }) }
    function leaveReader(route) {
        if (route)
            route.pop(null)
        ViewLinks.update({ message: null })
    }
    function archive(id, route) {
        mailStore.moveTo(page.workspace, id, "Archive")
        leaveReader(route)
    }
    function restore(id, route) {
        mailStore.moveTo(page.workspace, id, "Inbox")
        leaveReader(route)
    }
    function trashAction(id, route) {
        trashConfirm.pending = { id: id, route: route }
        trashConfirm.trigger()
    }
    OverlayAction {
        id: trashConfirm
        property var pending: null
        label: "Move to trash?"
        handler: function () {
            var target = trashConfirm.pending
            return KitSheets.confirmAction(page, "Move to trash?", "You can restore this message from Trash.",
                                           { action: "Move to trash" }).then(function (yes) {
                if (yes !== true || !page.alive)
                    return
                var id = target ? target.id : page.selected
                if (id.length === 0)
                    return
                mailStore.moveTo(page.workspace, id, "Trash")
                page.leaveReader(target ? target.route : null)
            })
        }
    }
    function chooseFolder(name) { ViewLinks.update({ folder: name, message: null, search: null }) }
    function toggleLayout() { ViewLinks.update({ layout: page.layout === "single" ? "split" : "single", message: null }) }

    OverlayAction {
        id: folderPicker
        label: "Mail folders"
        handler: function () {
            var options = mailStore.folders.map(function (f) { return SearchableSelect.option(f, { icon: mailStore.folderIcon(f) }) })
            return SearchableSelect.show(page, options, "Mail folders", { selected: [page.folder] }).then(function (ids) {
                if (ids && ids.length > 0 && page.alive)
                    page.chooseFolder(String(ids[0]))
            })
        }
    }
    // Kept in the address as "Mailboxes", like the navigation's mailbox button.
    OverlayAction {
        id: mailboxPicker
        label: "Mailboxes"
        handler: function () { return page.chooseMailbox() }
    }
    function chooseMailbox() {
        var ws = page.workspace
        var options = mailStore.mailboxes.map(function (m) { return SearchableSelect.option(m) })
        return SearchableSelect.show(page, options, "Mailboxes", { selected: [mailStore.mailbox] }).then(function (ids) {
            if (!ids || ids.length === 0 || !page.alive || mailStore.workspace !== ws)
                return
            mailStore.chooseMailbox(String(ids[0]))
            ViewLinks.update({ mailbox: String(ids[0]), message: null })
        })
    }

    // The composer: a full-screen sheet whose edits are asked about before they are lost.
    function composeMail(mode, source) {
        var ws = mailStore.workspace
        var box = mailStore.mailbox
        var start = mailStore.start(mode || "Compose", source && source.id ? source.id : "")
        var dirty = { value: false }
        var sheetMode = mode || "Compose"
        return AppBottomSheet.show(page, composerSheet, start.title, {
            width: "full",
            fullScreen: true,
            confirmDismiss: function () {
                if (!dirty.value)
                    return true
                return page.discardQuestion()
            },
            contentProperties: {
                mailState: mailStore,
                mode: sheetMode,
                start: start,
                changedCallback: function () { dirty.value = true },
                saveCallback: function (to, subject, text, delta, attachments, draft) {
                    var notice = mailStore.save(ws, box, sheetMode, start.source, to, subject, text, delta, attachments, draft)
                    dirty.value = false
                    Feedback.show(notice)
                }
            }
        })
    }
    function discardQuestion() {
        return KitSheets.confirmAction(page, "Discard this message?", "Unsaved edits will be lost.",
                                       { action: "Discard", destructive: true }).then(function (yes) { return yes === true })
    }

    function openPreview() {
        var id = page.selected
        var mail = mailStore.mail(id)
        if (mail.id === undefined)
            return
        return AppBottomSheet.show(page, readerSheet, mail.subject, {
            linkId: "mail-preview-" + id,
            width: "full",
            fullScreen: true,
            scrollable: false,
            contentProperties: { mailState: mailStore, mailId: id, host: page }
        }).then(function () {
            if (page.alive && page.selected === id)
                ViewLinks.update({ message: null })
        })
    }
    // With the list alone, a selected mail opens in its own sheet after this frame.
    function scheduleReader() {
        if (page.split || !page.hasSelection || page.panelsOpen || page.previewScheduled)
            return
        page.previewScheduled = true
        var id = page.selected
        Qt.callLater(function () {
            page.previewScheduled = false
            if (page.alive && page.selected === id && !page.split && !page.panelsOpen)
                page.openPreview()
        })
    }
    onSelectedChanged: scheduleReader()
    onSplitChanged: scheduleReader()
    onPanelsOpenChanged: scheduleReader()
    Component.onCompleted: scheduleReader()

    // Restore handlers: a link reopens the composer, the reader sheet or an attachment.
    OverlayRestore { label: "Compose email"; handler: function () { return page.composeMail("Compose", null) } }
    OverlayRestore { label: "Discard this message?"; handler: function () { return page.discardQuestion() } }
    Loader {
        active: page.hasSelection
        sourceComponent: Item {
            OverlayRestore { label: "Reply email"; handler: function () { return page.composeMail("Reply", page.selectedMail) } }
            OverlayRestore { label: "Forward email"; handler: function () { return page.composeMail("Forward", page.selectedMail) } }
            OverlayRestore { label: "Edit draft"; handler: function () { return page.composeMail("Draft", page.selectedMail) } }
            OverlayRestore { label: "mail-preview-" + page.selected; rawId: true; handler: function () { return page.openPreview() } }
            Repeater {
                model: page.selectedMail.attachments || []
                delegate: Item {
                    required property string modelData
                    OverlayRestore { label: modelData; handler: function () { return KitSheets.previewAttachment(page, modelData) } }
                }
            }
        }
    }

    PageContent {
        id: frame
        anchors.fill: parent
        title: "Emails"
        subtitle: mailStore.mailbox
        maxWidth: 1280
        action: Component {
            Row {
                spacing: 4
                ShellIconButton {
                    objectName: "layoutToggle"
                    visible: page.toggleOffered
                    iconName: page.layout === "single" ? "view-split" : "menu"
                    tooltip: page.layout === "single" ? "Use split pane" : "Use single pane"
                    onClicked: page.toggleLayout()
                }
                ShellIconButton {
                    objectName: "composeButton"
                    iconName: "edit"
                    tooltip: "Compose email"
                    onClicked: page.composeMail("Compose", null)
                }
            }
        }

        Item {
            id: body
            width: frame.columnWidth
            height: page.split ? Math.max(480, page.height - 150) : Math.max(sidebar.implicitHeight, mainColumn.implicitHeight)
            implicitHeight: height

            // The folder sidebar of a wide page.
            Column {
                id: sidebar
                visible: page.wide
                width: page.sidebarWidth
                spacing: 4
                Text {
                    text: "Folders"
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    bottomPadding: 4
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: mailStore.folders
                    delegate: ItemDelegate {
                        required property string modelData
                        objectName: "folder:" + modelData
                        width: sidebar.width
                        height: 40
                        highlighted: page.folder === modelData
                        Accessible.name: modelData
                        Accessible.onPressAction: clicked()
                        onClicked: page.chooseFolder(modelData)
                        background: Rectangle {
                            radius: 10
                            color: parent.highlighted ? Theme.color.primaryContainer
                                 : parent.hovered ? Theme.color.surfaceContainerLow : "transparent"
                        }
                        contentItem: Row {
                            spacing: 10
                            AppIcon {
                                name: mailStore.folderIcon(modelData)
                                size: 20
                                anchors.verticalCenter: parent.verticalCenter
                                color: page.folder === modelData ? Theme.color.onPrimaryContainer : Theme.color.onSurfaceVariant
                            }
                            Text {
                                text: modelData
                                anchors.verticalCenter: parent.verticalCenter
                                font.pixelSize: 14
                                color: page.folder === modelData ? Theme.color.onPrimaryContainer : Theme.color.onSurface
                            }
                        }
                    }
                }
            }

            Column {
                id: mainColumn
                x: page.wide ? page.sidebarWidth + 16 : 0
                width: page.contentWidth
                height: parent.height
                spacing: 12

                Row {
                    visible: !page.wide
                    spacing: 8
                    KitButton {
                        objectName: "mailboxSelector"
                        kind: "outlined"
                        iconName: "at-sign"
                        text: "Mailbox"
                        onClicked: mailboxPicker.trigger()
                    }
                    KitButton {
                        objectName: "folderPickerButton"
                        kind: "outlined"
                        iconName: "folder"
                        text: page.folder
                        onClicked: folderPicker.trigger()
                    }
                }
                KitTextField {
                    id: searchField
                    objectName: "mailSearch"
                    width: parent.width
                    label: "Search emails"
                    trailingIcon: "search"
                    trailingTip: "Search emails"
                    text: page.query
                    onEdited: function (text) { ViewLinks.update({ search: text }) }
                }

                Loader {
                    width: parent.width
                    height: page.split ? parent.height - y : (item ? item.implicitHeight : 0)
                    sourceComponent: page.split ? mailSplitComponent : mailListComponent
                }
            }
        }
    }

    Component {
        id: mailListComponent
        Column {
            width: parent ? parent.width : 0
            spacing: 8
            EmptyState {
                objectName: "mailEmpty"
                visible: page.rows.length === 0
                width: parent.width
                topPadding: 24
                title: "No messages in " + page.folder
                subtitle: "Choose another folder or compose an email."
            }
            Repeater {
                model: page.rows
                delegate: PreviewMailRow {
                    required property var modelData
                    width: parent ? parent.width : 0
                    row: modelData
                    current: page.selected === modelData.id
                    onOpened: page.openRow(modelData)
                    onStarred: page.toggleStar(modelData.id)
                }
            }
        }
    }
    Component {
        id: mailSplitComponent
        ResizableMailPane {
            split: { var s = page.addressValue("split"); return s.length > 0 ? s : null }
            onSplitSaved: function (s) { ViewLinks.update({ split: s }) }
            listComponent: Flickable {
                contentHeight: listLoader.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Loader {
                    id: listLoader
                    width: parent.width - 8
                    height: item ? item.implicitHeight : 0
                    sourceComponent: mailListComponent
                }
            }
            readerComponent: Item {
                EmptyState {
                    visible: !page.hasSelection
                    anchors.centerIn: parent
                    width: parent.width
                    iconName: "mail"
                    title: "Select a message"
                    subtitle: "Your conversation will appear here."
                }
                Loader {
                    anchors.fill: parent
                    active: page.hasSelection
                    sourceComponent: PreviewMailReader {
                        mailState: mailStore
                        mailId: page.selected
                        host: page
                    }
                }
            }
        }
    }
    Component {
        id: readerSheet
        PreviewMailReader {}
    }
    Component {
        id: composerSheet
        PreviewComposer {}
    }
}
