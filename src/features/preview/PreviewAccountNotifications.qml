import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The current workspace's sample notifications, newest first.
PageContent {
    id: notices
    objectName: "previewNotifications"
    required property PreviewAccountState account
    title: "Notifications"
    pairCards: false
    maxWidth: 1280
    action: Component {
        KitButton {
            objectName: "clearAll"
            kind: "text"
            text: "Clear all"
            onClicked: notices.account.clearNotifications()
        }
    }

    EmptyState {
        visible: notices.account.notifications.length === 0
        title: "You are all caught up"
    }

    Column {
        id: cards
        Repeater {
            model: notices.account.notifications
            delegate: KitCard {
                required property string modelData
                width: cards.width
                PreviewResourceRow {
                    width: parent.width
                    iconName: "bell"
                    title: modelData
                    subtitle: "Workspace update - Preview"
                    ShellIconButton {
                        iconName: "close"
                        tooltip: "Dismiss notification"
                        onClicked: notices.account.dismissNotification(modelData)
                    }
                }
            }
        }
    }
}
