import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Backups

// The folder backups of this device in the active workspace. The logic is LiveBackupsPageState's.
Item {
    id: root
    objectName: "liveBackupsPage"

    LiveBackupsPageState {
        id: state
        view: root
    }

    OverlayRestore {
        label: "backup-add"
        rawId: true
        handler: function (args) { state.openLink("backup-add", args) }
    }
    OverlayRestore {
        label: "backup-edit"
        rawId: true
        handler: function (args) { state.openLink("backup-edit", args) }
    }
    OverlayRestore {
        label: "backup-restore"
        rawId: true
        handler: function (args) { state.openLink("backup-restore", args) }
    }

    Text {
        objectName: "chooseWorkspace"
        visible: !state.hasWorkspace
        anchors.centerIn: parent
        text: "Choose a workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 16
        Accessible.name: text
    }

    PageContent {
        id: page
        visible: state.hasWorkspace
        anchors.fill: parent
        title: "Backups"
        subtitle: "Your folders, protected on your schedule."
        action: Component {
            Row {
                spacing: 8
                KitButton {
                    objectName: "restoreDevice"
                    kind: "outlined"
                    iconName: "restore"
                    text: "Restore a device"
                    enabled: !state.busy
                    onClicked: state.restoreDevice()
                }
                KitButton {
                    objectName: "addFolder"
                    iconName: "add"
                    text: "Add folder"
                    enabled: !state.busy && state.managementAllowed
                    onClicked: state.addFolder()
                }
            }
        }

        ProgressBar {
            objectName: "pageProgress"
            visible: state.busy || state.bindingLoading
            indeterminate: true
            width: parent ? parent.width : 0
            Accessible.name: "Working"
        }

        Text {
            objectName: "pageError"
            visible: state.error.length > 0
            width: parent ? parent.width : 0
            text: state.error
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Text {
            objectName: "bindingError"
            visible: state.bindingError.length > 0
            width: parent ? parent.width : 0
            text: state.bindingError
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.name: text
        }

        KitCard {
            objectName: "otherWorkspace"
            visible: state.otherWorkspaceText.length > 0
            Text {
                width: parent.width
                text: state.otherWorkspaceText
                wrapMode: Text.Wrap
                color: Theme.color.onSurface
                font.pixelSize: 14
                Accessible.name: text
            }
        }

        ProgressBar {
            objectName: "plansProgress"
            visible: state.plansLoading
            indeterminate: true
            width: parent ? parent.width : 0
        }

        Text {
            objectName: "plansError"
            visible: !state.plansLoading && state.plansError.length > 0
            width: parent ? parent.width : 0
            text: state.plansError
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
        }

        KitCard {
            objectName: "noPlans"
            visible: !state.plansLoading && state.plansError.length === 0 && state.plans.length === 0
            Item { width: 1; height: 8 }
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "backup"
                size: 56
                color: Theme.color.primary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: state.emptyText
                wrapMode: Text.Wrap
                color: Theme.color.onSurface
                font.pixelSize: 16
                font.weight: Font.DemiBold
                Accessible.name: text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Already backed up on another device? Choose Restore a device."
                wrapMode: Text.Wrap
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
                Accessible.name: text
            }
            Item { width: 1; height: 8 }
        }

        ResponsiveCards {
            id: cards
            objectName: "planCards"
            visible: !state.plansLoading && state.plansError.length === 0 && state.plans.length > 0
            minWidth: 420
            maxColumns: 4
            Repeater {
                model: state.plans
                delegate: BackupPlanCard {
                    required property var modelData
                    plan: modelData
                    busy: state.busy
                    managementAllowed: state.managementAllowed
                    onSettings: state.settings(modelData.id)
                    onToggle: state.toggle(modelData.id)
                    onBackUp: state.backUp(modelData.id)
                    onRestore: state.restorePlan(modelData.id)
                    onImplicitHeightChanged: cards.schedule()
                }
            }
        }
    }
}
