import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira

// The bottom bar of narrow windows.
Rectangle {
    id: bottomBar
    objectName: "bottomNavigationBar"
    property AppShellState shellState
    signal moreRequested()
    color: Theme.color.surface

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.color.outlineVariant
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: [["Files", "folder", "files", "/files"], ["Email", "mail", "email", "/emails"],
                    ["Ridira", "rocket", "ridira", "/ridira/apps"], ["More", "more", "more", ""]]
            delegate: AbstractButton {
                id: tab
                readonly property bool selected: bottomBar.shellState && bottomBar.shellState.bottomSelection === modelData[2]
                width: bottomBar.width / 4
                height: bottomBar.height
                Accessible.role: Accessible.Button
                Accessible.name: modelData[0]
                Accessible.onPressAction: tab.clicked()
                onClicked: modelData[3] === "" ? bottomBar.moreRequested() : bottomBar.shellState.go(modelData[3])
                background: Item {}
                contentItem: Column {
                    spacing: 4
                    topPadding: 10
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 56
                        height: 30
                        radius: 15
                        color: tab.selected ? Qt.rgba(Theme.color.primary.r, Theme.color.primary.g, Theme.color.primary.b, Theme.navIndicatorOpacity) : "transparent"
                        AppIcon {
                            anchors.centerIn: parent
                            name: modelData[1]
                            size: 22
                            color: tab.selected ? Theme.color.primary : Theme.color.onSurfaceVariant
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData[0]
                        color: tab.selected ? Theme.color.onSurface : Theme.color.onSurfaceVariant
                        font.pixelSize: Theme.bottomBarLabelSize
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
