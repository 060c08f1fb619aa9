import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The "Outbox" sheet's content: the sends of this mailbox that still wait for the server's
// confirmation, each of which the user can have checked (and, only when the server never saw it,
// posted again) at once.
Column {
    id: outbox
    objectName: "mailOutbox"
    property var overlayRoute: null
    property alias outboxState: outboxState
    spacing: 12

    MailOutboxState { id: outboxState }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Messages awaiting confirmation are stored securely on this device. Retry checks the server before sending, using the original operation key."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
    Text {
        objectName: "outboxError"
        width: parent.width
        visible: text.length > 0
        wrapMode: Text.Wrap
        text: outboxState.error
        color: Theme.color.error
        font.pixelSize: 14
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    Rectangle {
        id: progress
        objectName: "outboxProgress"
        width: parent.width
        height: 3
        visible: outboxState.busy
        color: Qt.rgba(Theme.color.primary.r, Theme.color.primary.g, Theme.color.primary.b, 0.2)
        clip: true
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Checking the outbox"
        Rectangle {
            width: parent.width / 3
            height: parent.height
            color: Theme.color.primary
            NumberAnimation on x {
                running: progress.visible
                from: -progress.width / 3
                to: progress.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
    Text {
        objectName: "outboxEmpty"
        width: parent.width
        visible: !outboxState.busy && outboxState.items.length === 0
        padding: 24
        horizontalAlignment: Text.AlignHCenter
        text: "Your outbox is empty."
        color: Theme.color.onSurface
        font.pixelSize: 15
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        model: outboxState.items
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            objectName: "outboxRow-" + index
            width: outbox.width
            height: Math.max(64, texts.implicitHeight + 20)
            radius: 10
            color: Theme.color.surfaceContainer
            border.width: 1
            border.color: Theme.color.outlineVariant
            Column {
                id: texts
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: retry.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: row.modelData.title
                    elide: Text.ElideRight
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Text {
                    width: parent.width
                    text: row.modelData.subtitle
                    elide: Text.ElideRight
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                }
            }
            KitButton {
                id: retry
                objectName: "outboxRetry-" + row.index
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                kind: "outlined"
                text: "Retry / check"
                Accessible.description: row.modelData.title
                enabled: !outboxState.busy
                onClicked: outboxState.reconcile(row.modelData.storageKey)
            }
        }
    }
    KitButton {
        objectName: "outboxRefresh"
        kind: "text"
        iconName: "refresh"
        text: "Refresh"
        enabled: !outboxState.busy
        onClicked: outboxState.refresh()
    }
}
