import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The list and the reader side by side with a divider that drags, moves with the arrow keys and
// resets on a double tap; the list's share is kept in the address as "split".
Item {
    id: pane
    objectName: "mail-split-view"
    property Component listComponent
    property Component readerComponent
    // The address's split text, or null.
    property var split: null
    // The width the user set, or null until then.
    property var listWidth: null
    signal splitSaved(string split)
    readonly property real currentWidth: MailPaneRules.width(split, listWidth, width)

    function save(w) { pane.splitSaved(MailPaneRules.split(w, pane.width)) }

    Loader {
        id: listSide
        x: 0
        width: pane.currentWidth
        height: pane.height
        sourceComponent: pane.listComponent
    }
    Item {
        id: divider
        objectName: "mail-pane-divider"
        x: pane.currentWidth
        width: 12
        height: pane.height
        activeFocusOnTab: true
        Accessible.role: Accessible.Separator
        Accessible.name: "Resize mail panes"
        Accessible.description: MailPaneRules.percent(pane.currentWidth, pane.width)
        // The spoken value: also what tests and assistive tools read.
        property string valueText: MailPaneRules.percent(pane.currentWidth, pane.width)
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: divider.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
        }
        MouseArea {
            id: drag
            anchors.fill: parent
            cursorShape: Qt.SplitHCursor
            property real startX: 0
            property real startWidth: 0
            property bool moved: false
            onPressed: function (mouse) {
                startX = mapToItem(pane, mouse.x, 0).x
                startWidth = pane.currentWidth
                moved = false
                divider.forceActiveFocus()
            }
            onPositionChanged: function (mouse) {
                var x = mapToItem(pane, mouse.x, 0).x
                moved = true
                pane.listWidth = MailPaneRules.clamp(startWidth + x - startX, pane.width)
            }
            onReleased: if (moved) pane.save(pane.listWidth !== null ? pane.listWidth : pane.currentWidth)
            onDoubleClicked: {
                pane.listWidth = null
                pane.splitSaved("")
            }
        }
        Keys.onPressed: function (event) {
            if (event.isAutoRepeat || (event.key !== Qt.Key_Left && event.key !== Qt.Key_Right))
                return
            var step = event.key === Qt.Key_Left ? -16 : 16
            pane.listWidth = MailPaneRules.clamp(pane.currentWidth + step, pane.width)
            pane.save(pane.listWidth)
            event.accepted = true
        }
    }
    Loader {
        x: pane.currentWidth + 12
        width: Math.max(0, pane.width - x)
        height: pane.height
        sourceComponent: pane.readerComponent
    }
}
