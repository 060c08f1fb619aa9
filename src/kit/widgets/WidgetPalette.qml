import QtQuick
import CorvaneRidira.Kit

// The kit's colours, taken from the application theme, so every sheet, picker and menu follows
// the light or dark form.
QtObject {
    readonly property color surface: Theme.color.surface
    readonly property color surfaceVariant: Theme.color.surfaceContainerLow
    readonly property color text: Theme.color.onSurface
    readonly property color mutedText: Theme.color.onSurfaceVariant
    readonly property color divider: Theme.color.outlineVariant
    readonly property color primary: Theme.color.primary
    readonly property color textOnPrimary: Theme.color.onPrimary
    readonly property color hover: Theme.color.primaryContainer
    readonly property color handle: Theme.color.outline
    readonly property color shadow: "#26000000"
    // Black at 54 % (alpha 138 of 255).
    readonly property color barrier: Qt.rgba(0, 0, 0, 138 / 255)
}
