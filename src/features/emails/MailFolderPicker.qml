import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The folder chooser of narrow windows: a search over the folders, the primary ones first, the
// labels under a row that folds them away. A tap closes the sheet with the folder's id.
Column {
    id: picker
    objectName: "mailFolderPicker"
    property var overlayRoute: null
    property var folders: []
    property var primaryFolderIds: []
    property string folderId: ""
    property var pageState: null
    property string query: ""
    property bool labelsOpen: true
    readonly property var rows: pageState ? pageState.folderPickerRows(folders, primaryFolderIds, query, labelsOpen) : []
    spacing: 4

    MailSearchField {
        objectName: "folderSearch"
        width: parent.width
        hint: "Search folders"
        onTextChanged: picker.query = text
    }
    Repeater {
        model: picker.rows
        delegate: Loader {
            required property var modelData
            width: picker.width
            sourceComponent: modelData.kind === "heading" ? heading
                           : modelData.kind === "empty" ? empty
                           : modelData.kind === "labels" ? labelsRow : folderRow
            property var row: modelData
        }
    }
    Component {
        id: heading
        Text {
            topPadding: 8
            text: row.text
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
    Component {
        id: empty
        Text {
            topPadding: 8
            text: row.text
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
    }
    Component {
        id: labelsRow
        AbstractButton {
            height: 40
            text: row.text
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: picker.labelsOpen = !picker.labelsOpen
            contentItem: Row {
                spacing: 8
                Text { anchors.verticalCenter: parent.verticalCenter; text: row.text; color: Theme.color.onSurfaceVariant; font.pixelSize: 13; font.weight: Font.DemiBold }
                AppIcon { anchors.verticalCenter: parent.verticalCenter; name: row.open ? "expand-less" : "expand-more"; size: 18; color: Theme.color.onSurfaceVariant }
            }
            background: Item {}
        }
    }
    Component {
        id: folderRow
        AbstractButton {
            id: button
            objectName: "pickerFolder-" + row.id
            height: 52
            text: row.text
            readonly property bool current: row.id === picker.folderId
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: row.detail
            Accessible.checked: current
            Accessible.onPressAction: clicked()
            onClicked: if (picker.overlayRoute) picker.overlayRoute.pop(row.id)
            background: Rectangle {
                radius: 10
                color: button.current ? Theme.color.primaryContainer : button.hovered
                       ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
            }
            hoverEnabled: true
            contentItem: Column {
                leftPadding: 12
                spacing: 2
                Text { text: row.text; color: button.current ? Theme.color.onPrimaryContainer : Theme.color.onSurface; font.pixelSize: 15 }
                Text { text: row.detail; color: Theme.color.onSurfaceVariant; font.pixelSize: 12 }
            }
        }
    }
}
