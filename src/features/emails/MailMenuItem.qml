import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// An entry of MailMenu.
MenuItem {
    id: item
    implicitHeight: 40
    Accessible.name: text
    Accessible.onPressAction: if (enabled) triggered()
    contentItem: Text {
        leftPadding: 8
        text: item.text
        color: Theme.color.onSurface
        opacity: item.enabled ? 1 : 0.4
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: item.highlighted ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.08)
                                : "transparent"
    }
}
