import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One folder backup: name and settings, folder, schedule and status, its error, and the actions.
KitCard {
    id: card
    objectName: "planCard-" + plan.name
    property var plan: ({})
    property bool busy: false
    property bool managementAllowed: false
    signal settings()
    signal toggle()
    signal backUp()
    signal restore()

    Item {
        width: parent.width
        height: 40
        AppIcon {
            id: folderIcon
            anchors.verticalCenter: parent.verticalCenter
            name: "folder"
            color: Theme.color.primary
        }
        Text {
            anchors.left: folderIcon.right
            anchors.leftMargin: 12
            anchors.right: settingsButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: card.plan.name
            elide: Text.ElideRight
            color: Theme.color.onSurface
            font.pixelSize: 17
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ShellIconButton {
            id: settingsButton
            objectName: "planSettings"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "settings"
            tooltip: "Folder settings"
            enabled: !card.busy && card.managementAllowed
            onClicked: card.settings()
        }
    }

    Text {
        width: parent.width
        text: card.plan.root
        maximumLineCount: 2
        wrapMode: Text.WrapAnywhere
        elide: Text.ElideRight
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
        Accessible.name: text
    }

    Row {
        spacing: 12
        Rectangle {
            objectName: "scheduleChip"
            height: 28
            width: chipRow.implicitWidth + 20
            radius: 14
            color: Theme.color.secondaryContainer
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "schedule"
                    size: 16
                    color: Theme.color.onSecondaryContainer
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.plan.schedule
                    color: Theme.color.onSecondaryContainer
                    font.pixelSize: 13
                    Accessible.name: text
                }
            }
        }
        Text {
            objectName: "planStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: card.plan.status
            color: Theme.color.onSurface
            font.pixelSize: 14
            Accessible.name: text
        }
    }

    Text {
        objectName: "planError"
        visible: card.plan.error.length > 0
        width: parent.width
        text: card.plan.error
        wrapMode: Text.Wrap
        color: Theme.color.error
        font.pixelSize: 13
        Accessible.name: text
    }

    Row {
        spacing: 8
        AbstractButton {
            id: toggleButton
            objectName: "planToggle"
            width: 40
            height: 40
            enabled: !card.busy && card.managementAllowed
            hoverEnabled: true
            readonly property string tip: card.plan.enabled ? "Pause backup" : "Enable backup"
            Accessible.role: Accessible.Button
            Accessible.name: tip
            Accessible.onPressAction: if (enabled) clicked()
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: tip
            onClicked: card.toggle()
            background: Rectangle {
                radius: Theme.controlRadius
                color: toggleButton.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.08) : "transparent"
                border.width: 1
                border.color: Theme.color.outline
            }
            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    name: card.plan.enabled ? "pause" : "play"
                    size: 20
                    color: Theme.buttonText
                    opacity: toggleButton.enabled ? 1 : 0.4
                }
            }
        }
        KitButton {
            objectName: "planBackUp"
            iconName: "backup"
            text: "Back Up"
            enabled: !card.busy && card.managementAllowed
            onClicked: card.backUp()
        }
        KitButton {
            objectName: "planRestore"
            kind: "outlined"
            iconName: "restore"
            text: "Restore"
            enabled: !card.busy
            onClicked: card.restore()
        }
    }
}
