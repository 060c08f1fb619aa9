import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The theme's linear progress bar: the primary colour on a faint track of it, in light and dark
// alike. Without a value a third of the width runs along the track (and stands still while the
// system asks for reduced motion).
ProgressBar {
    id: bar
    implicitWidth: 200
    implicitHeight: 4
    readonly property color tint: Theme.color.primary

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 4
        radius: height / 2
        color: Qt.rgba(bar.tint.r, bar.tint.g, bar.tint.b, 0.22)
    }
    contentItem: Item {
        implicitWidth: 200
        implicitHeight: 4
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: bar.tint
        }
        Rectangle {
            id: runner
            objectName: "progressRunner"
            // 0 to 1 across the track, from just before its start to just past its end.
            property real phase: 0.5
            visible: bar.indeterminate
            width: parent.width / 3
            height: parent.height
            radius: height / 2
            x: -width + phase * (parent.width + width)
            color: bar.tint
            NumberAnimation on phase {
                running: bar.indeterminate && bar.visible && !Theme.reducedMotion
                from: 0
                to: 1
                duration: 1400
                loops: Animation.Infinite
                easing.type: Easing.InOutQuad
            }
        }
    }
}
