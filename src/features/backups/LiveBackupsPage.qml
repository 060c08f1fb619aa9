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
        id: backups
        view: root
    }

    OverlayRestore {
        label: "backup-add"
        rawId: true
        handler: function (args) { backups.openLink("backup-add", args) }
    }
    OverlayRestore {
        label: "backup-edit"
        rawId: true
        handler: function (args) { backups.openLink("backup-edit", args) }
    }
    OverlayRestore {
        label: "backup-restore"
        rawId: true
        handler: function (args) { backups.openLink("backup-restore", args) }
    }

    Text {
        objectName: "chooseWorkspace"
        visible: !backups.hasWorkspace
        anchors.centerIn: parent
        text: "Choose a workspace."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 16
        Accessible.name: text
    }

    PageContent {
        id: page
        visible: backups.hasWorkspace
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
                    enabled: !backups.busy
                    onClicked: backups.restoreDevice()
                }
                KitButton {
                    objectName: "addFolder"
                    iconName: "add"
                    text: "Add folder"
                    enabled: !backups.busy && backups.managementAllowed
                    onClicked: backups.addFolder()
                }
            }
        }

        KitProgressBar {
            objectName: "pageProgress"
            visible: backups.busy || backups.bindingLoading
            indeterminate: true
            width: parent ? parent.width : 0
            Accessible.name: "Working"
        }

        Text {
            objectName: "pageError"
            visible: backups.error.length > 0
            width: parent ? parent.width : 0
            text: backups.error
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Text {
            objectName: "bindingError"
            visible: backups.bindingError.length > 0
            width: parent ? parent.width : 0
            text: backups.bindingError
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.name: text
        }

        KitCard {
            objectName: "otherWorkspace"
            visible: backups.otherWorkspaceText.length > 0
            Text {
                width: parent.width
                text: backups.otherWorkspaceText
                wrapMode: Text.Wrap
                color: Theme.color.onSurface
                font.pixelSize: 14
                Accessible.name: text
            }
        }

        KitProgressBar {
            objectName: "plansProgress"
            visible: backups.plansLoading
            indeterminate: true
            width: parent ? parent.width : 0
        }

        Text {
            objectName: "plansError"
            visible: !backups.plansLoading && backups.plansError.length > 0
            width: parent ? parent.width : 0
            text: backups.plansError
            wrapMode: Text.Wrap
            color: Theme.color.error
            font.pixelSize: 14
        }

        KitCard {
            objectName: "noPlans"
            visible: !backups.plansLoading && backups.plansError.length === 0 && backups.plans.length === 0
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
                text: backups.emptyText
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
            visible: !backups.plansLoading && backups.plansError.length === 0 && backups.plans.length > 0
            minWidth: 420
            maxColumns: 4
            Repeater {
                model: backups.plans
                delegate: BackupPlanCard {
                    required property var modelData
                    plan: modelData
                    busy: backups.busy
                    managementAllowed: backups.managementAllowed
                    onSettings: backups.settings(modelData.id)
                    onToggle: backups.toggle(modelData.id)
                    onBackUp: backups.backUp(modelData.id)
                    onRestore: backups.restorePlan(modelData.id)
                    onImplicitHeightChanged: cards.schedule()
                }
            }
        }
    }
}
