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
        delegate: AbstractButton {
            id: row
            required property var modelData
            readonly property string kind: modelData.kind
            readonly property bool current: kind === "folder" && modelData.id === picker.folderId
            objectName: kind === "folder" ? "pickerFolder-" + modelData.id : ""
            width: picker.width
            height: kind === "folder" ? 52 : 36
            enabled: kind === "folder" || kind === "labels"
            text: modelData.text
            hoverEnabled: true
            Accessible.role: kind === "folder" || kind === "labels" ? Accessible.Button : Accessible.StaticText
            Accessible.name: text
            Accessible.description: modelData.detail
            Accessible.checked: current
            Accessible.onPressAction: row.clicked()
            onClicked: {
                if (kind === "labels")
                    picker.labelsOpen = !picker.labelsOpen
                else if (kind === "folder" && picker.overlayRoute)
                    picker.overlayRoute.pop(modelData.id)
            }
            background: Rectangle {
                radius: 10
                visible: row.kind === "folder"
                color: row.current ? Theme.color.primaryContainer : row.hovered
                       ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.06) : "transparent"
            }
            contentItem: Item {
                Row {
                    visible: row.kind !== "folder"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.text
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: row.kind === "empty" ? 14 : 13
                        font.weight: row.kind === "empty" ? Font.Normal : Font.DemiBold
                    }
                    AppIcon {
                        visible: row.kind === "labels"
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.modelData.open ? "expand-less" : "expand-more"
                        size: 18
                        color: Theme.color.onSurfaceVariant
                    }
                }
                Column {
                    visible: row.kind === "folder"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { text: row.text; color: row.current ? Theme.color.onPrimaryContainer : Theme.color.onSurface; font.pixelSize: 15 }
                    Text { text: row.modelData.detail; color: Theme.color.onSurfaceVariant; font.pixelSize: 12 }
                }
            }
        }
    }
}
