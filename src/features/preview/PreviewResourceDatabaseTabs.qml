import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The Users and Backups tabs of a sample database.
Column {
    id: tab
    required property Item host
    required property PreviewResourcesState pageState
    spacing: 0

    SectionCard {
        objectName: "usersTab"
        visible: tab.pageState.tab === "Users"
        width: tab.width
        title: "Database users"
        Repeater {
            model: tab.pageState.userLines
            delegate: PreviewResourceRow {
                id: userRow
                required property string modelData
                objectName: "user-" + modelData
                width: parent ? parent.width : 0
                iconName: "person"
                title: modelData
                ShellIconButton {
                    iconName: "trash"
                    tooltip: "Remove user"
                    onClicked: removeUser.trigger()
                }
                OverlayAction {
                    id: removeUser
                    label: "Remove " + userRow.modelData + "?"
                    handler: function () {
                        var workspace = tab.pageState.workspace
                        var id = tab.pageState.resourceId
                        var state = tab.pageState
                        var line = userRow.modelData
                        return KitSheets.confirmAction(tab.host, "Remove " + line + "?",
                                                       "Remove " + line + " from this database preview?",
                                                       { action: "Remove", destructive: true }).then(function (yes) {
                            if (yes)
                                state.removeUser(workspace, id, line)
                        })
                    }
                }
            }
        }
        KitButton {
            objectName: "addUser"
            kind: "outlined"
            iconName: "add"
            text: "Add user"
            onClicked: addUser.trigger()
        }
        OverlayAction {
            id: addUser
            label: "Add user"
            handler: function () { return tab.host.appendValue("Users", "Add user") }
        }
    }

    SectionCard {
        objectName: "backupsTab"
        visible: tab.pageState.tab === "Backups"
        width: tab.width
        title: "Database snapshots"
        Repeater {
            model: tab.pageState.backupLines
            delegate: PreviewResourceRow {
                id: snapshotRow
                required property string modelData
                objectName: "snapshot-" + modelData
                width: parent ? parent.width : 0
                iconName: "backup"
                title: modelData
                KitButton {
                    kind: "text"
                    text: "Restore"
                    Accessible.name: "Restore " + snapshotRow.modelData
                    onClicked: restore.trigger()
                }
                OverlayAction {
                    id: restore
                    label: "Restore " + snapshotRow.modelData + "?"
                    handler: function () {
                        var workspace = tab.pageState.workspace
                        var id = tab.pageState.resourceId
                        var state = tab.pageState
                        var host = tab.host
                        var line = snapshotRow.modelData
                        return KitSheets.confirmAction(host, "Restore " + line + "?",
                                                       "This preview changes the displayed restore status only.",
                                                       { action: "Restore" }).then(function (yes) {
                            if (!yes)
                                return
                            state.restoreSnapshot(workspace, id, line)
                            if (host.visible)
                                Feedback.show("Snapshot restore simulated")
                        })
                    }
                }
            }
        }
        KitButton {
            objectName: "createSnapshot"
            kind: "filled"
            text: "Create snapshot preview"
            onClicked: {
                tab.pageState.createSnapshot(tab.pageState.workspace, tab.pageState.resourceId)
                Feedback.show("Sample snapshot created")
            }
        }
    }
}
