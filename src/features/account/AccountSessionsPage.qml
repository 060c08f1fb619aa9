import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// Signed-in devices: rename one, sign one out, or sign out every other device.
Column {
    id: sessions
    objectName: "accountSessions"
    property AccountPageState pageState
    width: parent ? parent.width : 800
    spacing: 20

    ApiActionRunner { id: runner }

    ApiFormButton {
        objectName: "signOutOthers"
        label: "Sign out other devices"
        method: "DELETE"
        path: "/api/v1/auth/sessions/others"
        fields: []
    }

    SectionCard {
        width: parent.width
        title: "Signed-in devices"
        ApiContent {
            id: list
            width: parent.width
            path: "/api/v1/auth/sessions"
            delegate: Component {
                Loader {
                    id: shown
                    property var data
                    width: list.width
                    sourceComponent: Column {
                        readonly property var rows: sessions.pageState.deviceRows(shown.data)
                        width: shown.width
                        spacing: 2
                        Text {
                            objectName: "noDevices"
                            visible: parent.rows.length === 0
                            text: "No device sessions to display."
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 15
                        }
                        Repeater {
                            model: parent.rows
                            AccountRow {
                                objectName: "deviceRow"
                                iconName: "computer"
                                title: modelData.title
                                subtitle: modelData.subtitle
                                AppActionMenu {
                                    label: "Device actions"
                                    linkId: "device-actions-" + index
                                    items: ["Rename", "Sign out"]
                                    onChosen: (item) => sessions.act(modelData, item)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    function act(row, item) {
        var path = pageState.sessionPath(row.id)
        if (path.length === 0) {
            pageState.refuseId()
            return
        }
        if (item === "Rename") {
            var fields = [{ key: "label", label: "Device name", initial: row.label, required: true }]
            KitSheets.apiForm(sessions, fields, path, "Rename device", { method: "PATCH" })
        } else if (item === "Sign out") {
            runner.run(path, {}, "DELETE")
        }
    }
}
