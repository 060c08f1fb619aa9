import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The list area: progress while the first page loads, the failure with "Retry", or the rows of the
// buffer with the footer. Pages load while the end is within 600 pixels.
Item {
    id: area
    property LiveEmailsPageState pageState
    signal openMessage(string id)

    function checkNearBottom() {
        if (!pageState || pageState.listStatus !== "data")
            return
        var remaining = list.contentHeight + list.originY - list.contentY - list.height
        pageState.loadNearBottom(remaining)
    }

    ProgressBar {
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

    ListView {
        id: list
        objectName: "mailList"
        anchors.fill: parent
        visible: area.pageState.listStatus === "data"
        clip: true
        model: area.pageState.messages
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        cacheBuffer: 400
        ScrollBar.vertical: ScrollBar {}
        delegate: MailMessageRow {
            width: ListView.view.width
            active: messageId === area.pageState.messageId
            onOpen: area.openMessage(messageId)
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
            ProgressBar {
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
        function onListAddressChanged() { Qt.callLater(function () { list.positionViewAtBeginning() }) }
        function onChanged() { Qt.callLater(area.checkNearBottom) }
    }
}
