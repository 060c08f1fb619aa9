import QtQuick

// The kit's colours in one place. Until the application theme is available this is a fixed light
// palette; switching to the theme means binding each property here to it, and every sheet,
// picker and menu follows.
QtObject {
    readonly property color surface: "#ffffff"
    readonly property color surfaceVariant: "#f3f4f8"
    readonly property color text: "#1b1d24"
    readonly property color mutedText: "#5d6373"
    readonly property color divider: "#e2e4ea"
    readonly property color primary: "#3559e0"
    readonly property color textOnPrimary: "#ffffff"
    readonly property color hover: "#eef1fb"
    readonly property color handle: "#c5c8d2"
    readonly property color shadow: "#26000000"
    // Black at 54 % (alpha 138 of 255).
    readonly property color barrier: Qt.rgba(0, 0, 0, 138 / 255)
}
