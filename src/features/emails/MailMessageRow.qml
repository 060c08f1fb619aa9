import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// One message of the list. Every value comes from the list model's roles; gestures go to the page,
// with the modifier keys held when the pointer went down.
Rectangle {
    id: row
    required property string messageId
    required property string name
    required property string date
    required property string subject
    required property string preview
    required property bool unread
    required property bool flagged
    required property string initial
    required property string thumbnailPath
    required property bool checked
    property bool active: false
    // The list's keyboard row.
    property bool current: false
    // No checkbox and no context menu while a bulk action runs.
    property bool selectable: true
    // Tints the list works out once for all its rows.
    property color unreadTint: Theme.color.surface
    property color hoverTint: Theme.color.surface
    signal tapped(int modifiers)
    signal checkToggled(bool value, int modifiers)
    signal menuRequested(point position)
    signal star()
    // A double tap on the row's text.
    signal openInWindow()

    objectName: "mailRow-" + messageId
    height: 76
    color: active || checked ? Theme.color.primaryContainer
         : unread ? unreadTint
         : hover.hovered ? hoverTint
         : Theme.color.surface
    Accessible.role: Accessible.ListItem
    Accessible.name: unread ? "Unread message" : "Read message"
    Accessible.description: name + ", " + subject
    Accessible.selected: checked
    Accessible.onPressAction: row.tapped(0)

    HoverHandler { id: hover }
    Timer {
        id: tapDelay
        property int modifiers: 0
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: row.tapped(modifiers)
    }
    // A reused row forgets the tap of the message it showed before.
    onMessageIdChanged: tapDelay.stop()
    onThumbnailPathChanged: if (thumbnailPath.length > 0) thumbLoader.wanted = true
    Component.onCompleted: if (thumbnailPath.length > 0) thumbLoader.wanted = true
    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property int pressedModifiers: -1
        onPressed: function (mouse) { pressedModifiers = mouse.modifiers }
        function onText(mouse) {
            var p = mapToItem(texts, mouse.x, mouse.y)
            return p.x >= 0 && p.y >= 0 && p.x <= texts.width && p.y <= texts.height
        }
        onClicked: function (mouse) {
            var mods = pressedModifiers
            pressedModifiers = -1
            if (mouse.button === Qt.RightButton) {
                if (row.selectable)
                    row.menuRequested(mapToGlobal(mouse.x, mouse.y))
                return
            }
            // A plain tap on the text may be the first of a double tap: it waits for the second.
            if ((mods & (Qt.ShiftModifier | Qt.ControlModifier | Qt.MetaModifier)) === 0 && onText(mouse)) {
                tapDelay.modifiers = mods
                tapDelay.restart()
                return
            }
            row.tapped(mods)
        }
        onDoubleClicked: function (mouse) {
            pressedModifiers = -1
            if (mouse.button !== Qt.LeftButton || !onText(mouse))
                return
            tapDelay.stop()
            row.openInWindow()
        }
        onPressAndHold: function (mouse) {
            pressedModifiers = -1
            if (row.selectable)
                row.menuRequested(mapToGlobal(mouse.x, mouse.y))
        }
    }

    // Drawn rather than a CheckBox control: thousands of rows scroll past, and a plain box is cheap.
    Item {
        id: check
        objectName: "mailRowCheck"
        x: 8
        width: 32
        height: 32
        anchors.verticalCenter: parent.verticalCenter
        visible: row.selectable
        Accessible.role: Accessible.CheckBox
        Accessible.name: "Select message"
        Accessible.checkable: true
        Accessible.checked: row.checked
        Accessible.onPressAction: row.checkToggled(!row.checked, -1)
        Accessible.onToggleAction: row.checkToggled(!row.checked, -1)
        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 4
            color: row.checked ? Theme.color.primary : "transparent"
            border.width: row.checked ? 0 : 2
            border.color: Theme.color.onSurfaceVariant
            AppIcon {
                anchors.centerIn: parent
                visible: row.checked
                name: visible ? "check" : ""
                size: 14
                color: Theme.color.onPrimary
            }
        }
        TapHandler {
            gesturePolicy: TapHandler.WithinBounds
            onTapped: row.checkToggled(!row.checked, -1)
        }
    }

    Item {
        id: lead
        x: row.selectable ? 44 : 16
        width: 36
        height: 36
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.fill: parent
            visible: row.thumbnailPath.length === 0
            radius: width / 2
            color: row.unread ? Theme.color.primary : Theme.color.secondaryContainer
            Text {
                anchors.centerIn: parent
                text: row.initial
                color: row.unread ? Theme.color.onPrimary : Theme.color.onSecondaryContainer
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
        // Made the first time the row shows a picture and kept while the list reuses the row.
        Loader {
            id: thumbLoader
            property bool wanted: false
            anchors.centerIn: parent
            active: wanted
            visible: row.thumbnailPath.length > 0
            sourceComponent: Item {
                width: 34
                height: 34
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    visible: !thumb.ready
                    color: Theme.color.surfaceContainerHigh
                    border.color: Theme.color.outlineVariant
                    AppIcon { anchors.centerIn: parent; name: "image"; size: 20; color: Theme.color.onSurfaceVariant }
                }
                MailAttachmentThumbnail {
                    id: thumb
                    objectName: "mailThumbnail"
                    anchors.fill: parent
                    path: row.thumbnailPath
                }
            }
        }
    }

    Column {
        id: texts
        objectName: "mailRowText"
        anchors.left: lead.right
        anchors.leftMargin: 12
        anchors.right: starButton.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Item {
            width: parent.width
            height: nameText.implicitHeight
            Text {
                id: nameText
                anchors.left: parent.left
                anchors.right: dateText.left
                anchors.rightMargin: 8
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.color.onSurface
                font.pixelSize: 14
                font.weight: row.unread ? Font.Bold : Font.Normal
            }
            Text {
                id: dateText
                anchors.right: parent.right
                text: row.date
                color: row.unread ? Theme.color.primary : Theme.color.onSurfaceVariant
                font.pixelSize: 12
                font.weight: row.unread ? Font.DemiBold : Font.Normal
            }
        }
        Text {
            width: parent.width
            text: row.subject
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.color.onSurface
            font.pixelSize: 13
            font.weight: row.unread ? Font.DemiBold : Font.Normal
        }
        Text {
            width: parent.width
            text: row.preview
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }

    // A light star: an icon with a tap handler rather than a button control.
    Item {
        id: starButton
        objectName: "mailRowStar"
        width: 40
        height: 40
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: "Star message"
        Accessible.onPressAction: row.star()
        ToolTip.visible: starHover.hovered
        ToolTip.delay: 500
        ToolTip.text: "Star message"
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            visible: starHover.hovered
            color: Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.08)
        }
        AppIcon {
            anchors.centerIn: parent
            name: row.flagged ? "star-filled" : "star"
            size: 22
            color: row.flagged ? "#E3A008" : Theme.color.onSurfaceVariant
        }
        HoverHandler { id: starHover }
        TapHandler {
            gesturePolicy: TapHandler.WithinBounds
            onTapped: row.star()
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: row.current
        color: "transparent"
        border.width: 2
        border.color: Theme.color.primary
    }

    Rectangle {
        visible: row.unread
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 4
        color: Theme.color.primary
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Theme.color.outlineVariant
    }
}
