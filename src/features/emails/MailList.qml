import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The list area: progress while the first page loads, the failure with "Retry", or the selection
// bar over the rows of the buffer with the footer. Pages load while the end is within 600 pixels.
// Keys: Up and Down move the keyboard row, Space toggles it, Shift with an arrow extends the
// selection, Enter opens, Escape clears the selection.
Item {
    id: area
    property LiveEmailsPageState pageState
    signal openMessage(string id)

    function rowId(index) {
        var item = list.itemAtIndex(index)
        return item ? item.messageId : ""
    }
    function tapRow(id, modifiers) {
        if (area.pageState.tap(id, modifiers))
            area.openMessage(id)
    }
    function showMenu(id, position) {
        area.pageState.prepareMenu(id)
        var local = area.mapFromGlobal(position.x, position.y)
        rowMenu.address = area.pageState.listAddress
        rowMenu.popup(area, local.x, local.y)
    }
    function keyMove(step, extend) {
        var from = list.currentIndex < 0 ? 0 : list.currentIndex
        var to = Math.max(0, Math.min(list.count - 1, from + (list.currentIndex < 0 ? 0 : step)))
        var fromId = rowId(from)
        list.currentIndex = to
        list.positionViewAtIndex(to, ListView.Contain)
        if (extend && !area.pageState.bulkBusy)
            area.pageState.extendSelection(fromId, rowId(to))
    }

    function checkNearBottom() {
        if (!pageState || pageState.listStatus !== "data")
            return
        // Rows that came in are laid out once per frame: before that the view still measures the
        // rows it had, and a page just in looked like the end, so the next was asked for at once.
        list.forceLayout()
        var remaining = list.contentHeight + list.originY - list.contentY - list.height
        pageState.loadNearBottom(remaining)
    }

    KitProgressBar {
        objectName: "mailListProgress"
        width: parent.width
        height: 3
        visible: area.pageState.listStatus === "loading"
        indeterminate: true
        background: Item {}
    }

    Column {
        objectName: "mailListFailure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        visible: area.pageState.listStatus === "failure"
        spacing: 12
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: area.pageState.errorText
            color: Theme.color.onSurface
            font.pixelSize: 15
        }
        KitButton {
            objectName: "mailListRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Retry"
            onClicked: area.pageState.refreshList()
        }
    }

    // Built with the first selection and kept: most visits select nothing.
    Loader {
        id: bar
        readonly property bool shown: area.pageState.listStatus === "data" && area.pageState.selection.count > 0
        property bool wanted: false
        onShownChanged: if (shown) wanted = true
        width: parent.width
        height: shown ? 48 : 0
        visible: shown
        active: shown || wanted
        sourceComponent: Rectangle {
            objectName: "mailSelectionBar"
            color: Theme.color.secondaryContainer
            Text {
                objectName: "mailSelectionCount"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: area.pageState.selectionText
                color: Theme.color.onSecondaryContainer
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Repeater {
                    model: area.pageState.bulkActions()
                    delegate: ShellIconButton {
                        required property var modelData
                        objectName: "bulk-" + modelData.key
                        iconName: ({ read: "eye", unread: "mail", star: "star", archive: "archive", trash: "trash" })[modelData.key]
                        iconColor: Theme.color.onSecondaryContainer
                        tooltip: modelData.label
                        enabled: !area.pageState.bulkBusy
                        onClicked: area.pageState.runBulk(modelData.key)
                    }
                }
                ShellIconButton {
                    objectName: "selectAll"
                    iconName: "check"
                    iconColor: Theme.color.onSecondaryContainer
                    tooltip: "Select all"
                    enabled: !area.pageState.bulkBusy
                    onClicked: area.pageState.selectAll()
                }
                ShellIconButton {
                    objectName: "clearSelection"
                    iconName: "close"
                    iconColor: Theme.color.onSecondaryContainer
                    tooltip: "Clear selection"
                    enabled: !area.pageState.bulkBusy
                    onClicked: area.pageState.clearSelection()
                }
            }
        }
    }

    component BulkMenuItem: MailMenuItem {
        property string key
        objectName: "menu-" + key
        onTriggered: {
            if (area.pageState.listAddress === rowMenu.address)
                area.pageState.runBulk(key)
        }
    }
    MailMenu {
        id: rowMenu
        objectName: "mailRowMenu"
        property string address: ""
        BulkMenuItem { key: "read"; text: "Mark read" }
        BulkMenuItem { key: "unread"; text: "Mark unread" }
        BulkMenuItem { key: "star"; text: "Star" }
        BulkMenuItem { key: "archive"; text: "Archive" }
        BulkMenuItem { key: "trash"; text: "Move to Trash" }
    }

    ListView {
        id: list
        objectName: "mailList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: area.pageState.listStatus === "data"
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: false
        currentIndex: -1
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Messages"
        Keys.onPressed: function (event) {
            var id = list.currentIndex >= 0 ? area.rowId(list.currentIndex) : ""
            if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                area.keyMove(event.key === Qt.Key_Down ? 1 : -1, (event.modifiers & Qt.ShiftModifier) !== 0)
                event.accepted = true
            } else if (event.key === Qt.Key_Space && id.length > 0) {
                if (!area.pageState.bulkBusy)
                    area.pageState.select(id, { checkbox: true }, event.modifiers)
                event.accepted = true
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && id.length > 0) {
                area.openMessage(id)
                event.accepted = true
            } else if (event.key === Qt.Key_Escape && area.pageState.selection.count > 0) {
                area.pageState.clearSelection()
                event.accepted = true
            } else if (event.key === Qt.Key_Menu && id.length > 0) {
                var item = list.itemAtIndex(list.currentIndex)
                if (item && !area.pageState.bulkBusy)
                    area.showMenu(id, item.mapToGlobal(24, item.height / 2))
                event.accepted = true
            }
        }
        model: area.pageState.messages
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        cacheBuffer: 400
        readonly property color unreadTint: Qt.rgba(Theme.color.primary.r, Theme.color.primary.g, Theme.color.primary.b,
                                                     Theme.dark ? 0.10 : 0.05)
        readonly property color hoverTint: Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.04)
        ScrollBar.vertical: ScrollBar {}
        delegate: MailMessageRow {
            required property int index
            width: ListView.view.width
            active: messageId === area.pageState.messageId
            current: list.activeFocus && index === list.currentIndex
            selectable: !area.pageState.bulkBusy
            unreadTint: list.unreadTint
            hoverTint: list.hoverTint
            onTapped: function (modifiers) {
                list.currentIndex = index
                list.forceActiveFocus()
                area.tapRow(messageId, modifiers)
            }
            onCheckToggled: function (value, modifiers) { area.pageState.check(messageId, value, modifiers) }
            onMenuRequested: function (position) { area.showMenu(messageId, position) }
            onStar: area.pageState.toggleStar(messageId)
            onOpenInWindow: MailWindows.openMessage(this, messageId)
        }
        header: Text {
            visible: list.count === 0
            height: visible ? 72 : 0
            width: list.width
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "No messages in this folder."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
        footer: Column {
            objectName: "mailListFooter"
            width: list.width
            topPadding: 12
            bottomPadding: 16
            spacing: 8
            Text {
                objectName: "mailListCount"
                anchors.horizontalCenter: parent.horizontalCenter
                text: area.pageState.footerText
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 12
            }
            KitProgressBar {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 32, 240)
                height: 3
                visible: area.pageState.loadingMore
                indeterminate: true
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: area.pageState.loadFailed
                text: "Could not load more messages."
                color: Theme.color.error
                font.pixelSize: 13
            }
            ShellTextButton {
                objectName: "mailListLoadAction"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: area.pageState.loadFailed
                text: area.pageState.loadFailedAction
                onClicked: area.pageState.footerAction()
            }
            ShellTextButton {
                objectName: "backToNewest"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: area.pageState.backToNewest
                text: "Back to newest"
                onClicked: area.pageState.showNewest()
            }
        }
        onContentYChanged: area.checkNearBottom()
        onCountChanged: Qt.callLater(area.checkNearBottom)
        onHeightChanged: Qt.callLater(area.checkNearBottom)
    }

    Connections {
        target: area.pageState
        function onPageLoaded() { Qt.callLater(area.checkNearBottom) }
        function onListAddressChanged() {
            list.currentIndex = -1
            Qt.callLater(function () { list.positionViewAtBeginning() })
        }
        function onChanged() { Qt.callLater(area.checkNearBottom) }
    }
}
