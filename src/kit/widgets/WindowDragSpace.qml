import QtQuick
import CorvaneRidira.Kit

// A strip that moves the window when dragged; a double click maximizes or restores it. Without a
// desktop window it is a plain box.
Item {
    id: space
    default property alias content: holder.data
    implicitHeight: 56

    DesktopWindowControlsState {
        id: controls
    }

    MouseArea {
        anchors.fill: parent
        enabled: controls.enabled
        acceptedButtons: Qt.LeftButton
        property point pressedAt
        property bool moving: false
        onPressed: function (mouse) {
            pressedAt = Qt.point(mouse.x, mouse.y);
            moving = false;
        }
        // The move starts past a small threshold, so a double click still reaches us.
        onPositionChanged: function (mouse) {
            if (!moving && pressed && (Math.abs(mouse.x - pressedAt.x) > 3 || Math.abs(mouse.y - pressedAt.y) > 3)) {
                moving = true;
                controls.startDrag();
            }
        }
        onDoubleClicked: controls.dragDoubleClicked()
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
