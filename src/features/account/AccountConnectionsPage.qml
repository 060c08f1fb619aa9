import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The sign-in accounts linked to this account, each one disconnectable.
ApiContent {
    id: list
    objectName: "accountConnections"
    property AccountPageState pageState
    width: parent ? parent.width : 800
    path: "/api/v1/auth/social/accounts"

    delegate: Component {
        Loader {
            id: shown
            property var data
            width: list.width
            sourceComponent: Column {
                width: shown.width
                spacing: 0
                Repeater {
                    model: list.pageState.connectionRows(shown.data)
                    KitCard {
                        objectName: "connectionCard"
                        width: parent.width
                        AccountRow {
                            iconName: "link"
                            title: modelData.title
                            subtitle: modelData.subtitle
                            KitButton {
                                objectName: "disconnect"
                                kind: "text"
                                text: "Disconnect"
                                onClicked: disconnect.trigger()
                            }
                        }
                        OverlayAction {
                            id: disconnect
                            label: "Disconnect account"
                            linkId: "disconnect-account-" + index
                            handler: function () {
                                return KitSheets.apiForm(list, [], "/api/v1/native/auth/social-disconnect",
                                                         "Disconnect account", { defaults: { provider: modelData.provider } })
                            }
                        }
                    }
                }
            }
        }
    }
}
