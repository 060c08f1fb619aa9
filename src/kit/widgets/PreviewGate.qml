import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// Wraps a preview page body and shows the chosen interface state: an offline banner above the page,
// or a loading, empty or error screen in its place. Every button returns to the sample data.
// With gating off (live mode, account pages) the body shows unchanged.
Item {
    id: gate
    objectName: "previewGate"
    property bool gating: true
    default property alias content: body.data
    readonly property int shownState: gating ? PreviewStateStore.state : PreviewStateStore.Ready
    readonly property bool offline: shownState === PreviewStateStore.Offline
    readonly property bool replaced: shownState === PreviewStateStore.Loading || shownState === PreviewStateStore.Empty
                                     || shownState === PreviewStateStore.Error

    // The banner and the state screen are built only while they show: live pages never show them.
    Loader {
        id: banner
        active: gate.offline
        visible: active
        width: parent.width
        height: active ? 52 : 0
        sourceComponent: Rectangle {
            objectName: "previewOfflineBanner"
            color: Theme.color.secondaryContainer
            Row {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                AppIcon {
                    name: "cloud-off"
                    size: 20
                    color: Theme.color.onSecondaryContainer
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Offline \u00B7 Showing sample data"
                    color: Theme.color.onSecondaryContainer
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            KitButton {
                kind: "text"
                text: "Reset preview"
                tone: Theme.color.onSecondaryContainer
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                onClicked: PreviewStateStore.reset()
            }
        }
    }

    Item {
        id: body
        visible: !gate.replaced
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: banner.bottom
        anchors.bottom: parent.bottom
    }

    Loader {
        active: gate.replaced
        visible: active
        anchors.fill: parent
        sourceComponent: Flickable {
            id: screen
            objectName: "previewStateScreen"
            contentWidth: width
            contentHeight: Math.max(height, stateColumn.implicitHeight + 48)
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: stateColumn
                width: Math.min(420, screen.width - 48)
                x: (screen.width - width) / 2
                y: Math.max(24, (screen.height - implicitHeight) / 2)
                spacing: 16
                Column {
                    visible: gate.shownState === PreviewStateStore.Loading
                    width: parent.width
                    spacing: 20
                    BusyIndicator {
                        running: parent.visible
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Text {
                        text: "Loading your workspace\u2026"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.color.onSurface
                        font.pixelSize: 16
                    }
                }
                EmptyState {
                    visible: gate.shownState === PreviewStateStore.Empty
                    width: parent.width
                    iconName: "inbox"
                    title: "Nothing here yet"
                    subtitle: "Create a record to get started."
                }
                EmptyState {
                    visible: gate.shownState === PreviewStateStore.Error
                    width: parent.width
                    iconName: "error"
                    title: "Couldn\u2019t load your workspace"
                    subtitle: "Please try again. Your records have not changed."
                }
                KitButton {
                    objectName: "previewStateButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: "filled"
                    text: gate.shownState === PreviewStateStore.Error ? "Try again" : "Return to sample data"
                    onClicked: PreviewStateStore.reset()
                }
            }
        }
    }
}
