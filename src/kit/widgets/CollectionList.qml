import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The searchable, sortable list of records: a search field and a sort menu above a framed list that
// becomes a table with column headers from 760 wide. The page owns the query and the sort key; the
// list only filters, orders and draws, and reports edits through queryEdited and sortPicked.
Column {
    id: list
    objectName: "collectionList"
    // [{id, name, detail, meta, icon, size, first, onOpen, menu: [item texts] or absent}]
    property var entries: []
    property string query: ""
    property string sort: "name"
    property string searchLabel: "Search"
    property string detailHeader: ""
    property string metaHeader: ""
    property string emptyTitle: "Nothing here yet"
    property string emptyMessage: ""
    property string emptyIcon: "inbox"
    property bool sizeSortable: false
    readonly property bool tableMode: Kit.collectionTableMode(width, Theme.textScale)
    readonly property alias rows: rowModel
    signal queryEdited(string text)
    signal sortPicked(string key)
    signal opened(string id)
    signal menuChosen(string id, string item)

    spacing: 12

    function entryOf(id) {
        for (var i = 0; i < entries.length; ++i)
            if (entries[i].id === id)
                return entries[i]
        return null
    }

    CollectionListModel {
        id: rowModel
        entries: list.entries
        query: list.query
        sort: list.sort
        emptyTitle: list.emptyTitle
        emptyMessage: list.emptyMessage
        onOpened: (id) => list.opened(id)
    }

    Item {
        width: parent.width
        height: 44
        Rectangle {
            id: searchFrame
            anchors.left: parent.left
            anchors.right: sortButton.left
            anchors.rightMargin: 8
            height: parent.height
            radius: Theme.controlRadius
            color: Theme.color.surface
            border.width: search.activeFocus ? 2 : 1
            border.color: search.activeFocus ? Theme.color.primary : Theme.color.outline
            AppIcon {
                id: searchIcon
                name: "search"
                size: 20
                color: Theme.color.onSurfaceVariant
                x: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            TextInput {
                id: search
                objectName: "collectionSearch"
                anchors.left: searchIcon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 15
                color: Theme.color.onSurface
                selectByMouse: true
                clip: true
                text: list.query
                Accessible.role: Accessible.EditableText
                Accessible.name: list.searchLabel
                onTextEdited: list.queryEdited(text)
                Text {
                    visible: search.text.length === 0
                    text: list.searchLabel
                    color: Theme.color.onSurfaceVariant
                    font: search.font
                }
            }
            // The page cleared or replaced the query: the field takes it with the cursor at the end.
            Connections {
                target: list
                function onQueryChanged() {
                    if (search.text !== list.query) {
                        search.text = list.query
                        search.cursorPosition = search.text.length
                    }
                }
            }
        }
        ShellIconButton {
            id: sortButton
            objectName: "collectionSortButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "sort"
            tooltip: "Sort items"
            onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
        }
        Menu {
            id: sortMenu
            objectName: "collectionSortMenu"
            Repeater {
                model: list.sizeSortable ? [["Name A\u2013Z", "name"], ["Name Z\u2013A", "name-desc"], ["Largest first", "size"]]
                                         : [["Name A\u2013Z", "name"], ["Name Z\u2013A", "name-desc"]]
                delegate: MenuItem {
                    text: modelData[0]
                    checkable: true
                    checked: list.sort === modelData[1]
                    onTriggered: list.sortPicked(modelData[1])
                }
            }
        }
    }

    Text {
        objectName: "collectionCount"
        text: rowModel.countText
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
    }

    Rectangle {
        id: frame
        objectName: "collectionFrame"
        width: parent.width
        height: body.implicitHeight
        radius: Theme.cardRadius
        color: Theme.color.surface
        border.width: 1
        border.color: Theme.color.outlineVariant
        clip: true

        Column {
            id: body
            width: parent.width

            Rectangle {
                objectName: "collectionHeader"
                visible: list.tableMode && rowModel.count > 0
                width: parent.width
                height: visible ? 40 : 0
                color: Theme.color.surfaceContainerLow
                radius: Theme.cardRadius
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
                Row {
                    id: headerRow
                    x: 16 + 20 + 12
                    width: parent.width - x - 16 - 40 - 8
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property real share: width / (5 + (rowModel.hasDetailColumn ? 3 : 0) + (rowModel.hasMetaColumn ? 2 : 0))
                    Text { width: headerRow.share * 5 - 8; text: "Name"; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.color.onSurfaceVariant; elide: Text.ElideRight }
                    Item { width: 8; height: 1 }
                    Text { visible: rowModel.hasDetailColumn; width: headerRow.share * 3; text: list.detailHeader; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.color.onSurfaceVariant; elide: Text.ElideRight }
                    Text { visible: rowModel.hasMetaColumn; width: headerRow.share * 2; text: list.metaHeader; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.color.onSurfaceVariant; elide: Text.ElideRight }
                }
            }

            Item {
                objectName: "collectionEmpty"
                visible: rowModel.count === 0
                width: parent.width
                height: visible ? empty.implicitHeight + 48 : 0
                EmptyState {
                    id: empty
                    y: 24
                    width: parent.width - 48
                    x: 24
                    iconName: list.emptyIcon
                    title: rowModel.shownEmptyTitle
                    subtitle: rowModel.shownEmptyMessage
                }
            }

            Repeater {
                model: rowModel
                delegate: Column {
                    id: rowItem
                    objectName: "collectionRow"
                    required property int index
                    required property string entryId
                    required property string name
                    required property string detail
                    required property string meta
                    required property string subtitle
                    required property string icon
                    required property bool hasMenu
                    readonly property var entry: list.entryOf(entryId)
                    width: body.width
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Theme.color.outlineVariant
                        visible: list.tableMode || rowItem.index > 0
                    }
                    AbstractButton {
                        id: rowButton
                        width: parent.width
                        height: Math.max(56, cells.implicitHeight + 20)
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: rowItem.name
                        Accessible.onPressAction: rowModel.open(rowItem.index)
                        onClicked: rowModel.open(rowItem.index)
                        background: Rectangle {
                            color: rowButton.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.04) : "transparent"
                        }
                        contentItem: Item {
                            AppIcon {
                                id: rowIcon
                                x: 16
                                anchors.verticalCenter: parent.verticalCenter
                                name: rowItem.icon.length > 0 ? rowItem.icon : "document"
                                size: 20
                                color: Theme.color.primary
                            }
                            Item {
                                id: cells
                                anchors.left: rowIcon.right
                                anchors.leftMargin: 12
                                anchors.right: trailing.left
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                implicitHeight: list.tableMode ? tableCells.implicitHeight : listCells.implicitHeight
                                height: implicitHeight
                                Row {
                                    id: tableCells
                                    visible: list.tableMode
                                    width: parent.width
                                    readonly property real share: width / (5 + (rowModel.hasDetailColumn ? 3 : 0) + (rowModel.hasMetaColumn ? 2 : 0))
                                    Text { width: tableCells.share * 5 - 8; text: rowItem.name; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.color.onSurface; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; anchors.verticalCenter: parent.verticalCenter }
                                    Item { width: 8; height: 1 }
                                    Text { visible: rowModel.hasDetailColumn; width: tableCells.share * 3; text: rowItem.detail; font.pixelSize: 14; color: Theme.color.onSurfaceVariant; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; anchors.verticalCenter: parent.verticalCenter }
                                    Text { visible: rowModel.hasMetaColumn; width: tableCells.share * 2; text: rowItem.meta; font.pixelSize: 14; color: Theme.color.onSurfaceVariant; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; anchors.verticalCenter: parent.verticalCenter }
                                }
                                Column {
                                    id: listCells
                                    visible: !list.tableMode
                                    width: parent.width
                                    spacing: 2
                                    Text { width: parent.width; text: rowItem.name; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.color.onSurface; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
                                    Text { visible: rowItem.subtitle.length > 0; width: parent.width; text: rowItem.subtitle; font.pixelSize: 13; color: Theme.color.onSurfaceVariant; elide: Text.ElideRight }
                                }
                            }
                            Item {
                                id: trailing
                                anchors.right: parent.right
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                width: 40
                                height: 40
                                ShellIconButton {
                                    visible: !rowItem.hasMenu
                                    anchors.centerIn: parent
                                    iconName: "chevron-right"
                                    tooltip: "Open " + rowItem.name
                                    onClicked: rowModel.open(rowItem.index)
                                }
                                AppActionMenu {
                                    visible: rowItem.hasMenu
                                    anchors.centerIn: parent
                                    label: "Actions for " + rowItem.name
                                    items: rowItem.entry && Array.isArray(rowItem.entry.menu) ? rowItem.entry.menu : []
                                    onChosen: (item) => list.menuChosen(rowItem.entryId, item)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
