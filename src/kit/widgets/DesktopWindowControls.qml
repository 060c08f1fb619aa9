import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The three caption buttons of the frameless window, drawn for the current theme.
Row {
    id: row
    objectName: "desktopWindowControls"
    visible: controls.enabled
    height: 40

    DesktopWindowControlsState {
        id: controls
    }

    component CaptionButton: AbstractButton {
        id: button
        property string tooltip
        property bool danger: false
        width: 46
        height: row.height
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: tooltip
        Accessible.onPressAction: button.clicked()
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tooltip
        background: Rectangle {
            color: button.danger && (button.hovered || button.pressed) ? "#E81123"
                 : button.pressed ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.16)
                 : button.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.08)
                 : "transparent"
        }
    }

    readonly property color glyph: Theme.color.onSurface

    CaptionButton {
        objectName: "minimizeButton"
        tooltip: "Minimize window"
        onClicked: controls.minimize()
        contentItem: Item {
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 1
                color: row.glyph
            }
        }
    }

    CaptionButton {
        objectName: "maximizeButton"
        tooltip: controls.maximizeTooltip
        onClicked: controls.toggleMaximize()
        contentItem: Item {
            // One square to maximize, two overlapping ones to restore.
            Rectangle {
                visible: controls.maximized
                x: parent.width / 2 - 3
                y: parent.height / 2 - 6
                width: 8
                height: 8
                color: "transparent"
                border.width: 1
                border.color: row.glyph
            }
            Rectangle {
                x: parent.width / 2 - (controls.maximized ? 6 : 5)
                y: parent.height / 2 - (controls.maximized ? 3 : 5)
                width: controls.maximized ? 8 : 10
                height: controls.maximized ? 8 : 10
                color: controls.maximized ? Theme.color.surface : "transparent"
                border.width: 1
                border.color: row.glyph
            }
        }
    }

    CaptionButton {
        id: closeButton
        objectName: "closeButton"
        tooltip: "Close window"
        danger: true
        onClicked: controls.close()
        contentItem: Item {
            // Drawn as a texture: it is on the first frame, where an antialiased rotated
            // rectangle would need a shader pipeline of its own.
            SvgMark {
                anchors.centerIn: parent
                width: 10
                height: 10
                source: "qrc:/assets/icons/caption-close.svg"
                color: closeButton.hovered ? "white" : row.glyph
            }
        }
    }
}
