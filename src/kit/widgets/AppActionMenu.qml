import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// An icon button that opens its actions as a searchable picker and reports the chosen one. The
// picker is an address-kept sheet, and the button is its restore handler, so a link reopens it.
Item {
    id: menu
    objectName: "appActionMenu"
    // The tooltip and the picker's title.
    property string label
    // The picker's link id; the label's link id when empty.
    property string linkId: ""
    // The button's icon; three dots when none is given.
    property Component icon: null
    property var items: []
    signal chosen(string item)

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    function open() { action.trigger() }

    WidgetPalette { id: colors }

    ToolButton {
        id: button
        anchors.fill: parent
        // A click leaves the keyboard focus with the open sheet.
        focusPolicy: Qt.TabFocus
        text: "\u22EF"
        font.pixelSize: 18
        implicitWidth: 36
        implicitHeight: 36
        ToolTip.text: menu.label
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: 400
        Accessible.name: menu.label
        Accessible.onPressAction: button.clicked()
        onClicked: action.trigger()
        background: Rectangle {
            radius: height / 2
            color: button.down ? colors.divider : (button.hovered || button.visualFocus ? colors.hover : "transparent")
        }
        contentItem: Item {
            Text {
                anchors.fill: parent
                visible: !menu.icon
                text: button.text
                font: button.font
                color: colors.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            Loader {
                anchors.centerIn: parent
                sourceComponent: menu.icon
            }
        }
    }

    OverlayAction {
        id: action
        label: menu.label
        linkId: menu.linkId
        handler: function () {
            var options = menu.items.map(function (item) {
                return SearchableSelect.option(item, { icon: "chevron" })
            })
            var named = menu.linkId.length > 0 ? { linkId: menu.linkId } : {}
            return SearchableSelect.show(menu, options, menu.label, named).then(function (ids) {
                if (ids && ids.length > 0)
                    menu.chosen(ids[0])
            })
        }
    }
}
