import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The picker's content: a search field over the matching options, and in multiple mode an Apply
// button. It is one scrolling body with the sheet's padding.
Column {
    id: picker
    objectName: "searchableSelect"
    property var overlayRoute: null
    property alias options: picks.options
    property alias selected: picks.selected
    property alias multiple: picks.multiple
    property alias minimumSelection: picks.minimumSelection
    readonly property alias picks: picks
    spacing: 8

    WidgetPalette { id: colors }
    SearchableSelectState { id: picks }

    function glyph(name) {
        if (name === "circle")
            return "\u25CB"
        if (name === "chevron")
            return "\u203A"
        if (name === "globe")
            return "\u25CE"
        return name
    }
    function choose(id) {
        if (picks.isDisabled(id))
            return
        if (picks.multiple)
            picks.toggle(id)
        else if (overlayRoute)
            overlayRoute.pop([id])
    }

    TextField {
        id: search
        objectName: "pickerSearch"
        width: parent.width
        placeholderText: "Search"
        implicitHeight: 40
        leftPadding: 34
        focus: false
        onTextChanged: picks.query = text
        Accessible.name: "Search"
        background: Rectangle {
            radius: 8
            color: colors.surfaceVariant
            border.width: search.activeFocus ? 2 : 1
            border.color: search.activeFocus ? colors.primary : colors.divider
        }
        Text {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2315"
            font.pixelSize: 16
            color: colors.mutedText
        }
    }

    Text {
        objectName: "pickerEmpty"
        visible: picks.visibleCount === 0
        width: parent.width
        topPadding: 12
        text: "No matching options."
        color: colors.mutedText
        wrapMode: Text.Wrap
        Accessible.name: text
    }

    Column {
        id: rows
        objectName: "pickerRows"
        width: parent.width
        Accessible.role: Accessible.List
        Accessible.name: picker.overlayRoute ? picker.overlayRoute.title : ""

        Repeater {
            model: picks.rows
            delegate: ItemDelegate {
                id: row
                objectName: "option:" + optionId
                required property string optionId
                required property string optionText
                required property string optionSubtitle
                required property string optionIcon
                required property bool optionDisabled
                required property bool optionChosen
                width: rows.width
                enabled: !optionDisabled
                opacity: optionDisabled ? 0.45 : 1
                leftPadding: 8
                rightPadding: 8
                topPadding: 2
                bottomPadding: 2
                Accessible.role: Accessible.ListItem
                Accessible.name: optionText
                Accessible.onPressAction: picker.choose(optionId)
                onClicked: picker.choose(optionId)
                background: Rectangle {
                    radius: 8
                    color: row.down ? colors.divider : (row.hovered || row.visualFocus ? colors.hover : "transparent")
                }
                contentItem: Item {
                    implicitHeight: Math.max(40, texts.implicitHeight + 12)
                    Text {
                        id: icon
                        width: 24
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: picker.glyph(row.optionIcon)
                        font.pixelSize: 16
                        color: colors.mutedText
                    }
                    Column {
                        id: texts
                        anchors.left: icon.right
                        anchors.leftMargin: 10
                        anchors.right: mark.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            text: row.optionText
                            color: colors.text
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            visible: text.length > 0
                            text: row.optionSubtitle
                            color: colors.mutedText
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                    }
                    // Chosen: a filled check in the primary colour; unchosen in multiple mode: a hollow circle.
                    Rectangle {
                        id: mark
                        objectName: "mark"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        radius: 10
                        visible: row.optionChosen || picks.multiple
                        color: row.optionChosen ? colors.primary : "transparent"
                        border.width: row.optionChosen ? 0 : 2
                        border.color: colors.handle
                        Text {
                            anchors.centerIn: parent
                            visible: row.optionChosen
                            text: "\u2713"
                            color: colors.textOnPrimary
                            font.pixelSize: 13
                            font.bold: true
                        }
                    }
                }
            }
        }
    }

    Button {
        id: apply
        objectName: "pickerApply"
        visible: picks.multiple
        width: parent.width
        implicitHeight: 40
        text: picks.applyLabel
        enabled: picks.applyEnabled
        Accessible.name: text
        Accessible.onPressAction: apply.clicked()
        onClicked: if (picker.overlayRoute) picker.overlayRoute.pop(picks.chosen)
        background: Rectangle {
            radius: 8
            color: apply.enabled ? (apply.down ? Qt.darker(colors.primary, 1.15) : colors.primary) : colors.divider
        }
        contentItem: Text {
            text: apply.text
            color: apply.enabled ? colors.textOnPrimary : colors.mutedText
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
