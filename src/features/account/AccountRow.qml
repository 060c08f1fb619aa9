import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One line of an account list: an icon, a title of at most two lines, a subtitle and the row's
// controls at its end. A row with onActivated set is pressable as a whole.
Item {
    id: row
    property string iconName: ""
    property string title
    property string subtitle: ""
    property bool pressable: false
    default property alias trailing: controls.data
    signal activated()

    width: parent ? parent.width : 400
    implicitHeight: Math.max(56, texts.implicitHeight + 16)
    Accessible.role: row.pressable ? Accessible.Button : Accessible.ListItem
    Accessible.name: row.title
    Accessible.description: row.subtitle
    Accessible.onPressAction: if (row.pressable) row.activated()
    activeFocusOnTab: row.pressable
    Keys.onReturnPressed: if (row.pressable) row.activated()
    Keys.onSpacePressed: if (row.pressable) row.activated()

    Rectangle {
        anchors.fill: parent
        radius: Theme.controlRadius
        color: hover.hovered && row.pressable || row.activeFocus
               ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06)
               : "transparent"
    }
    HoverHandler { id: hover; enabled: row.pressable }
    TapHandler { enabled: row.pressable; onTapped: row.activated() }

    AppIcon {
        id: icon
        visible: row.iconName.length > 0
        name: row.iconName
        size: 22
        color: Theme.color.onSurfaceVariant
        x: 8
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        id: texts
        x: icon.visible ? 44 : 8
        width: controls.x - x - 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "accountRowTitle"
            width: parent.width
            text: row.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.color.onSurface
        }
        Text {
            objectName: "accountRowSubtitle"
            visible: text.length > 0
            width: parent.width
            text: row.subtitle
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.color.onSurfaceVariant
        }
    }
    Row {
        id: controls
        x: row.width - width - 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
}
