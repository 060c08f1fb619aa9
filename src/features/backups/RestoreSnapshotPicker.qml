import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Backups

// The snapshots of "Restore a backup", the running restore's progress and its outcome. The logic is
// RestoreSnapshotPickerState's.
Column {
    id: panel
    objectName: "restoreSnapshotPicker"
    property var overlayRoute: null
    property RestoreSnapshotPickerState picker: null
    spacing: 12

    onPickerChanged: if (picker) picker.attach(panel)

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Choose a snapshot, then an empty destination. Its folder structure is preserved. Existing files are never overwritten."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
        Accessible.name: text
    }

    Column {
        objectName: "restoreStatus"
        visible: panel.picker !== null && panel.picker.statusShown
        width: parent.width
        spacing: 8
        Accessible.role: Accessible.StatusBar
        Accessible.name: statusText.text
        Accessible.description: "live region"
        KitProgressBar {
            objectName: "restoreProgress"
            visible: panel.picker !== null && panel.picker.running
            width: parent.width
            indeterminate: panel.picker !== null && panel.picker.fraction < 0
            value: panel.picker !== null && panel.picker.fraction >= 0 ? panel.picker.fraction : 0
        }
        Text {
            id: statusText
            objectName: "restoreStatusText"
            width: parent.width
            wrapMode: Text.Wrap
            text: panel.picker ? panel.picker.statusText : ""
            color: panel.picker !== null && !panel.picker.running && panel.picker.messageIsError ? Theme.color.error : Theme.color.onSurface
            font.pixelSize: 14
        }
    }

    Repeater {
        model: panel.picker ? panel.picker.cards : []
        delegate: AbstractButton {
            id: card
            required property var modelData
            required property int index
            objectName: "snapshot-" + index
            width: panel.width
            height: row.implicitHeight + 24
            enabled: panel.picker !== null && !panel.picker.running
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title + ", " + modelData.subtitle
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: panel.picker.pick(index)
            background: Rectangle {
                radius: Theme.cardRadius
                color: card.hovered ? Theme.color.surfaceContainerLow : Theme.color.surface
                border.width: 1
                border.color: Theme.color.outlineVariant
                opacity: card.enabled ? 1 : 0.6
            }
            contentItem: Item {
                Row {
                    id: row
                    x: 12
                    y: 12
                    width: card.width - 24
                    spacing: 12
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "computer"
                        color: Theme.color.primary
                    }
                    Column {
                        width: row.width - 2 * 24 - 2 * 12
                        spacing: 2
                        Text {
                            width: parent.width
                            text: card.modelData.title
                            elide: Text.ElideRight
                            color: Theme.color.onSurface
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            text: card.modelData.subtitle
                            wrapMode: Text.WrapAnywhere
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 13
                        }
                    }
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "restore"
                        color: Theme.color.onSurfaceVariant
                    }
                }
            }
        }
    }
}
