import QtQuick
import CorvaneRidira.Kit

// Thin grips along the edges and corners of the frameless window, so it can be resized.
Item {
    id: edges
    anchors.fill: parent
    readonly property int grip: 5

    DesktopWindowControlsState {
        id: controls
    }

    visible: controls.enabled && !controls.maximized

    component Grip: MouseArea {
        property int edgeFlags
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        onPressed: controls.startResize(edgeFlags)
    }

    Grip { edgeFlags: Qt.LeftEdge; x: 0; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip; cursorShape: Qt.SizeHorCursor }
    Grip { edgeFlags: Qt.RightEdge; x: parent.width - edges.grip; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip; cursorShape: Qt.SizeHorCursor }
    Grip { edgeFlags: Qt.TopEdge; x: edges.grip; y: 0; width: parent.width - 2 * edges.grip; height: edges.grip; cursorShape: Qt.SizeVerCursor }
    Grip { edgeFlags: Qt.BottomEdge; x: edges.grip; y: parent.height - edges.grip; width: parent.width - 2 * edges.grip; height: edges.grip; cursorShape: Qt.SizeVerCursor }
    Grip { edgeFlags: Qt.TopEdge | Qt.LeftEdge; x: 0; y: 0; width: edges.grip; height: edges.grip; cursorShape: Qt.SizeFDiagCursor }
    Grip { edgeFlags: Qt.BottomEdge | Qt.RightEdge; x: parent.width - edges.grip; y: parent.height - edges.grip; width: edges.grip; height: edges.grip; cursorShape: Qt.SizeFDiagCursor }
    Grip { edgeFlags: Qt.TopEdge | Qt.RightEdge; x: parent.width - edges.grip; y: 0; width: edges.grip; height: edges.grip; cursorShape: Qt.SizeBDiagCursor }
    Grip { edgeFlags: Qt.BottomEdge | Qt.LeftEdge; x: 0; y: parent.height - edges.grip; width: edges.grip; height: edges.grip; cursorShape: Qt.SizeBDiagCursor }
}
