import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The notifications of every workspace, each markable as read.
ApiContent {
    id: list
    objectName: "accountNotifications"
    property AccountPageState pageState
    width: parent ? parent.width : 800
    path: "/api/v1/notifications"

    ApiActionRunner { id: runner }

    delegate: Component {
        Loader {
            id: shown
            property var data
            width: list.width
            sourceComponent: Column {
                width: shown.width
                spacing: 0
                Repeater {
                    model: list.pageState.notificationRows(shown.data)
                    KitCard {
                        objectName: "notificationCard"
                        width: parent.width
                        AccountRow {
                            iconName: "bell"
                            title: modelData.title
                            subtitle: modelData.subtitle
                            ShellIconButton {
                                objectName: "markRead"
                                iconName: "check"
                                tooltip: "Mark read"
                                enabled: !runner.busy
                                onClicked: {
                                    var path = list.pageState.notificationReadPath(modelData.id)
                                    if (path.length === 0)
                                        list.pageState.refuseId()
                                    else
                                        runner.run(path, {})
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
