import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The live mail page: folders, the paged list of one folder with search, and the reader beside the
// list on wide windows or in the "Message" sheet otherwise.
Rectangle {
    id: page
    objectName: "liveEmailsPage"
    color: Theme.color.pageBackground

    readonly property real windowWidth: page.Window.window ? page.Window.window.width : width
    readonly property bool wide: windowWidth >= 600
    readonly property bool splitWide: windowWidth >= 1084
    readonly property bool splitReading: splitWide && !mailState.singleLayout
    property bool messageSheetOpen: false
    property alias pageState: mailState

    LiveEmailsPageState { id: mailState }

    // Opens a message: beside the list, or in the "Message" sheet.
    function read(messageId) {
        var split = page.splitReading
        mailState.setMessage(messageId)
        if (split || page.messageSheetOpen)
            return null
        page.messageSheetOpen = true
        var shown = AppBottomSheet.show(page, messageSheet, "Message", {
            linkId: "live-message", linkArguments: { message: messageId },
            fullScreen: true, scrollable: false, width: "full",
            contentProperties: { messageId: messageId }
        })
        shown.then(function () {
            page.messageSheetOpen = false
            if (AppContext.router.path === "/emails" && mailState.messageId === messageId)
                mailState.setMessage("")
        })
        return shown
    }

    function openFolderPicker() {
        return AppBottomSheet.show(page, folderPicker.component(), "Mail folders", {
            linkId: "mail-folders", width: "md",
            contentProperties: { folders: mailState.pickerFolders(), primaryFolderIds: mailState.primaryFolderIds(),
                                 folderId: mailState.pickerFolderId, pageState: mailState }
        }).then(function (id) {
            if (id !== null && id !== undefined && id !== "")
                mailState.pickFolder(String(id))
        })
    }

    // The composer sheet: a new message, or a reply, forward or draft of a source message.
    function compose(source, mode) {
        var m = mode || "New"
        if (mailState.sessionStatus !== "ready")
            return null
        var args = { mode: m }
        if (source && source.id !== undefined && source.id !== null)
            args.message = String(source.id)
        return AppBottomSheet.show(page, composerSheet.component(), m === "New" ? "Compose email" : m + " email", {
            linkId: "live-compose", linkArguments: args,
            fullScreen: true, scrollable: false, width: "full",
            contentProperties: { source: source || null, mode: m }
        }).then(function () { composeSource.refreshAll() })
    }
    LiveComposeSource { id: composeSource }
    OverlayAction {
        id: composeAction
        label: "Compose email"
        handler: function () { return page.compose(null, "New") }
    }
    Loader {
        active: mailState.sessionStatus === "ready"
        sourceComponent: OverlayRestore {
            label: "live-compose"
            rawId: true
            handler: function (args) {
                var mode = args && args.mode ? String(args.mode) : "New"
                if (args && args.message)
                    return composeSource.message(String(args.message)).then(function (message) {
                        return page.compose(message, mode)
                    })
                return page.compose(null, mode)
            }
        }
    }
    // The sheets' files load when they first open.
    LazyComponent {
        id: composerSheet
        source: Qt.resolvedUrl("LiveComposer.qml")
    }

    // The open message comes back from the address through the sheet's link.
    Loader {
        active: mailState.sessionStatus === "ready" && mailState.messageId.length > 0
        sourceComponent: OverlayRestore {
            label: "live-message"
            rawId: true
            handler: function (args) { return page.read(mailState.messageId) }
        }
    }
    OverlayAction {
        id: foldersAction
        label: "Mail folders"
        handler: function () { return page.openFolderPicker() }
    }

    // The folder manager: its dismissal asks the sheet's content, found through the key.
    function manageFolders() {
        var key = managerKey.createObject(page)
        return AppBottomSheet.show(page, folderManager.component(), "Manage mail folders", {
            linkId: "manage-mail-folders", width: "md",
            confirmDismiss: function () { return key && key.view ? key.view.confirmDismiss() : true },
            contentProperties: { pageState: mailState, key: key }
        }).then(function () { key.destroy() })
    }
    OverlayAction {
        id: manageFoldersAction
        label: "Manage mail folders"
        handler: function () { return page.manageFolders() }
    }
    Component {
        id: managerKey
        QtObject { property var view: null }
    }
    // The contacts sheet and the mailbox picker: the narrow page's buttons, and the restore of
    // "Mail contacts" from the address at any width.
    MailContactsEntry { id: mailEntry; registered: mailState.sessionStatus === "ready" }
    MailNoticeView { source: mailState.notice }
    MailOutboxLink { id: outboxLink }

    // A message in the address opens its sheet once the page knows it reads in a sheet.
    function openAddressMessage() {
        if (mailState.sessionStatus !== "ready" || mailState.messageId.length === 0 || page.splitReading
                || page.messageSheetOpen || mailState.mailWindow)
            return
        var panels = ViewLinks.value("panels")
        if (panels !== null && panels !== "")
            return
        var wanted = mailState.messageId
        Qt.callLater(function () {
            if (AppContext.router.path === "/emails" && mailState.messageId === wanted && !page.messageSheetOpen)
                page.read(wanted)
        })
    }
    Connections {
        target: mailState
        function onAddressChanged() { page.openAddressMessage() }
        function onChanged() { page.openAddressMessage() }
    }
    onSplitReadingChanged: openAddressMessage()

    // Session states without a mailbox.
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: mailState.sessionStatus !== "ready"
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: mailState.sessionStatus === "loadingSession"
            running: visible
        }
        Text {
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: mailState.sessionText
            color: Theme.color.onSurface
            font.pixelSize: 15
        }
        KitButton {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: mailState.sessionStatus === "noMailbox"
            text: "Refresh mailboxes"
            onClicked: mailState.refreshMailboxes()
        }
    }

    Item {
        id: content
        anchors.fill: parent
        visible: mailState.sessionStatus === "ready" && !mailState.mailWindow

        MailFolderSidebar {
            id: sidebar
            visible: page.wide
            width: page.wide ? (page.windowWidth >= 1000 ? 220 : 184) : 0
            height: parent.height
            pageState: mailState
            onManageFolders: manageFoldersAction.trigger()
        }

        Item {
            id: main
            anchors.left: sidebar.visible ? sidebar.right : parent.left
            anchors.right: parent.right
            height: parent.height

            Column {
                id: top
                width: parent.width
                topPadding: 12
                spacing: 10

                Item {
                    x: 16
                    width: parent.width - 32
                    height: 44
                    Column {
                        anchors.left: parent.left
                        anchors.right: buttons.left
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "mailFolderTitle"
                            width: parent.width
                            text: mailState.currentFolderName
                            elide: Text.ElideRight
                            color: Theme.color.onSurface
                            font.pixelSize: 20
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            text: mailState.mailboxAddress
                            elide: Text.ElideRight
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 13
                        }
                    }
                    Row {
                        id: buttons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        ShellIconButton {
                            objectName: "manageFoldersButton"
                            visible: !page.wide
                            iconName: "settings"
                            tooltip: "Manage folders"
                            onClicked: manageFoldersAction.trigger()
                        }
                        ShellIconButton {
                            objectName: "readingLayoutButton"
                            visible: page.splitWide
                            iconName: "view-split"
                            selected: !mailState.singleLayout
                            tooltip: "Change reading layout"
                            onClicked: mailState.toggleLayout()
                        }
                        ShellIconButton {
                            objectName: "outboxButton"
                            iconName: "send"
                            tooltip: "Outbox"
                            onClicked: outboxLink.open()
                        }
                        KitButton {
                            objectName: "composeButton"
                            visible: page.wide && !page.splitWide
                            iconName: "add"
                            text: "Compose"
                            ToolTip.visible: hovered
                            ToolTip.text: "Compose email"
                            onClicked: composeAction.trigger()
                        }
                        ShellIconButton {
                            objectName: "composeIconButton"
                            visible: !(page.wide && !page.splitWide)
                            iconName: "add"
                            tooltip: "Compose email"
                            onClicked: composeAction.trigger()
                        }
                    }
                }

                // The narrow layout's buttons, built only there.
                Loader {
                    x: 16
                    width: parent.width - 32
                    active: !page.wide
                    visible: active
                    sourceComponent: Flow {
                        spacing: 8
                        KitButton {
                            objectName: "mailboxButton"
                            kind: "outlined"
                            iconName: "at-sign"
                            text: "Mailbox"
                            onClicked: mailEntry.triggerMailboxes()
                        }
                        KitButton {
                            objectName: "folderButton"
                            kind: "outlined"
                            iconName: "folder"
                            text: mailState.currentFolderId.length > 0 ? mailState.currentFolderName : "Folders"
                            onClicked: foldersAction.trigger()
                        }
                        KitButton {
                            objectName: "contactsButton"
                            kind: "outlined"
                            iconName: "contacts"
                            text: "Contacts"
                            enabled: mailState.sessionStatus === "ready"
                            onClicked: mailEntry.triggerContacts()
                        }
                    }
                }

                MailSearchField {
                    id: searchField
                    objectName: "mailSearch"
                    x: 16
                    width: parent.width - 32
                    hint: "Search emails"
                    Component.onCompleted: text = mailState.search
                    onTextEdited: mailState.setSearchText(text)
                }
                Item { width: 1; height: 2 }
            }

            Item {
                id: listArea
                anchors.top: top.bottom
                anchors.bottom: parent.bottom
                width: parent.width

                Loader {
                    anchors.fill: parent
                    sourceComponent: page.splitReading ? splitLayout : listOnly
                }
            }
        }
    }

    Component {
        id: listOnly
        MailList { pageState: mailState; onOpenMessage: function (id) { page.read(id) } }
    }
    Component {
        id: splitLayout
        ResizableMailPane {
            split: mailState.split
            onSplitSaved: function (value) { mailState.setSplit(value) }
            listComponent: Component { MailList { pageState: mailState; onOpenMessage: function (id) { page.read(id) } } }
            readerComponent: Component {
                Rectangle {
                    id: paneReader
                    // Changes only with the mailbox or the message, not with other keys of the address.
                    property string readerKey: mailState.messageId.length > 0 ? mailState.mailBase + "/" + mailState.messageId : ""
                    color: Theme.color.surface
                    Loader {
                        anchors.fill: parent
                        active: mailState.messageId.length === 0
                        sourceComponent: noMessage
                    }
                    // Each message of the mailbox gets a reader of its own, so what one reader has
                    // in flight (a slow mark as read) never holds back the next message's.
                    Repeater {
                        model: paneReader.readerKey.length > 0 ? [paneReader.readerKey] : []
                        delegate: LiveMailReader {
                            width: parent ? parent.width : 0
                            height: parent ? parent.height : 0
                            messageId: mailState.messageId
                            onUpdated: mailState.refreshList()
                            composeHandler: page.compose
                        }
                    }
                }
            }
        }
    }
    Component {
        id: noMessage
        Item {
            Column {
                objectName: "readerEmpty"
                anchors.centerIn: parent
                spacing: 6
                AppIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "mail"; size: 40; color: Theme.color.onSurfaceVariant }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Select a message"; color: Theme.color.onSurface; font.pixelSize: 17; font.weight: Font.DemiBold }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Choose an email to read it here."; color: Theme.color.onSurfaceVariant; font.pixelSize: 14 }
            }
        }
    }
    Component {
        id: windowReader
        LiveMailReader { messageId: mailState.messageId; onUpdated: mailState.refreshList(); composeHandler: page.compose }
    }
    Component {
        id: messageSheet
        LiveMailReader { property var overlayRoute: null; onUpdated: mailState.refreshList(); composeHandler: page.compose }
    }
    // A mail window shows the reader only; one without a message shows nothing else but the refusal.
    Loader {
        anchors.fill: parent
        active: mailState.sessionStatus === "ready" && mailState.mailWindow && mailState.messageId.length > 0
        sourceComponent: windowReader
    }
    Text {
        objectName: "mailWindowRefusal"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: mailState.sessionStatus === "ready" && mailState.mailWindow && mailState.messageId.length === 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Invalid mail window"
        color: Theme.color.onSurface
        font.pixelSize: 15
    }
    LazyComponent {
        id: folderPicker
        source: Qt.resolvedUrl("MailFolderPicker.qml")
    }
    LazyComponent {
        id: folderManager
        source: Qt.resolvedUrl("MailFolderManager.qml")
    }
}
