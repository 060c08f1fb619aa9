import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A captioned drop-down over [{value, text}] entries; chosen() reports the picked entry's value.
Column {
    id: field
    property string label
    property var entries: []
    property var current: undefined
    signal chosen(var value)
    spacing: 6
    width: parent ? parent.width : 320

    function indexOfCurrent() {
        for (var i = 0; i < entries.length; ++i)
            if (entries[i].value === current)
                return i
        return -1
    }

    // The shown choice follows the state, also after the state forgets it.
    onCurrentChanged: box.currentIndex = indexOfCurrent()
    onEntriesChanged: box.currentIndex = indexOfCurrent()

    Text {
        text: field.label
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    ComboBox {
        id: box
        objectName: "dropDown"
        width: Math.min(parent.width, 420)
        height: 44
        model: field.entries
        textRole: "text"
        currentIndex: field.indexOfCurrent()
        displayText: {
            var i = field.indexOfCurrent()
            return i < 0 ? "Choose " + field.label.toLowerCase() : field.entries[i].text
        }
        enabled: field.enabled
        Accessible.name: field.label
        Accessible.onPressAction: if (enabled) popup.open()
        onActivated: function (index) { field.chosen(field.entries[index].value) }
        contentItem: Text {
            leftPadding: 12
            rightPadding: 36
            text: box.displayText
            color: Theme.color.onSurface
            opacity: box.enabled ? 1 : 0.6
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: AppIcon {
            name: "expand-more"
            size: 20
            color: Theme.color.onSurfaceVariant
            x: box.width - width - 10
            anchors.verticalCenter: parent.verticalCenter
        }
        background: Rectangle {
            radius: Theme.controlRadius
            color: Theme.color.surface
            border.width: box.activeFocus ? 2 : 1
            border.color: box.activeFocus ? Theme.color.primary : Theme.color.outline
            opacity: box.enabled ? 1 : 0.6
        }
        delegate: ItemDelegate {
            width: box.width
            highlighted: box.highlightedIndex === index
            Accessible.name: modelData.text
            Accessible.onPressAction: clicked()
            contentItem: Text {
                text: modelData.text
                color: Theme.color.onSurface
                font.pixelSize: 14
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: highlighted ? Theme.color.secondaryContainer : Theme.color.surface
            }
        }
        popup.background: Rectangle {
            color: Theme.color.surface
            border.color: Theme.color.outlineVariant
            radius: Theme.controlRadius
        }
    }
}
