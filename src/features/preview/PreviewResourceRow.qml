import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One row of a section: an optional mark, a title with an optional line below, and trailing
// controls at the end. A tappable row is a button named by its title.
AbstractButton {
    id: row
    property string iconName: ""
    property string title
    property string subtitle: ""
    property bool tappable: false
    property bool monospace: false
    default property alias trailing: trailingRow.data
    implicitHeight: Math.max(48, Math.max(texts.implicitHeight, trailingRow.implicitHeight) + 12)
    implicitWidth: 280
    hoverEnabled: tappable
    focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: title
    Accessible.onPressAction: if (row.tappable) row.clicked()

    background: Rectangle {
        radius: Theme.controlRadius
        color: row.tappable && row.hovered
               ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06)
               : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.color.primary
    }
    contentItem: Item {
        AppIcon {
            id: mark
            visible: row.iconName.length > 0
            name: row.iconName
            size: 22
            color: Theme.color.onSurfaceVariant
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            anchors.left: mark.visible ? mark.right : parent.left
            anchors.leftMargin: mark.visible ? 12 : 0
            anchors.right: trailingRow.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: row.title
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.family: row.monospace ? "monospace" : Qt.application.font.family
                color: Theme.color.onSurface
            }
            Text {
                visible: row.subtitle.length > 0
                text: row.subtitle
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.color.onSurfaceVariant
            }
        }
        Row {
            id: trailingRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
        }
    }
}
