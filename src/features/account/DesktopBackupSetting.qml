import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The closed-app backup switch: disabled until the stored switch is read and while a change runs;
// a refused change leaves it where it was and says why below it.
Column {
    id: setting
    objectName: "desktopBackupSetting"
    readonly property alias settingState: backupState
    width: parent ? parent.width : 400
    spacing: 4

    DesktopBackupSettingState { id: backupState }

    Item {
        width: parent.width
        implicitHeight: Math.max(64, texts.implicitHeight + 16)
        height: implicitHeight
        AppIcon {
            id: icon
            name: "backup"
            size: 22
            color: Theme.color.onSurfaceVariant
            x: 8
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            x: 44
            width: toggle.x - x - 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                id: title
                width: parent.width
                text: "Back up while the app is closed"
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.color.onSurface
            }
            Text {
                id: subtitle
                width: parent.width
                text: "Your desktop user session checks enabled folder plans every minute. Keep the app in its installed location. Linux requires a systemd user session."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.color.onSurfaceVariant
            }
        }
        Switch {
            id: toggle
            objectName: "desktopBackupSwitch"
            x: parent.width - width - 4
            anchors.verticalCenter: parent.verticalCenter
            checked: backupState.enabled
            enabled: !backupState.loading
            Accessible.name: title.text
            Accessible.description: subtitle.text
            Accessible.checkable: true
            Accessible.checked: checked
            Accessible.onPressAction: if (enabled) backupState.change(!backupState.enabled)
            // The shown position is always the state's: a refused change springs back.
            onToggled: {
                const wanted = checked
                checked = Qt.binding(function () { return backupState.enabled })
                backupState.change(wanted)
            }
            indicator: Rectangle {
                implicitWidth: 44
                implicitHeight: 24
                x: toggle.leftPadding
                y: parent.height / 2 - height / 2
                radius: 12
                color: toggle.checked ? Theme.color.primary : Theme.color.surfaceContainerLow
                border.width: toggle.checked ? 0 : 1
                border.color: Theme.color.outline
                opacity: toggle.enabled ? 1 : 0.5
                Rectangle {
                    x: toggle.checked ? parent.width - width - 3 : 3
                    y: 3
                    width: 18
                    height: 18
                    radius: 9
                    color: toggle.checked ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                }
            }
        }
    }
    Text {
        objectName: "desktopBackupError"
        visible: backupState.errorText.length > 0
        x: 44
        width: parent.width - 52
        text: backupState.errorText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.color.error
        Accessible.name: text
    }
}
