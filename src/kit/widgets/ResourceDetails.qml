import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One node of the record view (see record_details.h): a text, a list of cards or a map of labelled
// values laid out in up to three columns; nested values open in place.
Item {
    id: view
    property var node: ({ kind: "none", text: "No data available." })
    readonly property string kind: node && node.kind ? node.kind : "none"
    readonly property bool plain: kind === "none" || kind === "text" || rows.count === 0

    DetailItemsModel {
        id: rows
        node: view.node
    }
    implicitWidth: 300
    implicitHeight: plain ? plainText.implicitHeight + (kind === "list" ? 48 : 0)
                          : kind === "list" ? cards.implicitHeight : grid.implicitHeight

    TextEdit {
        id: plainText
        visible: view.plain
        x: view.kind === "list" ? 24 : 0
        y: view.kind === "list" ? 24 : 0
        width: parent.width - 2 * x
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: view.node && view.node.text !== undefined ? view.node.text : ""
        color: view.kind === "text" ? Theme.color.onSurface : Theme.color.onSurfaceVariant
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: cards
        visible: view.kind === "list" && !view.plain
        width: parent.width
        spacing: 12
        Repeater {
            model: view.kind === "list" ? rows : null
            delegate: Rectangle {
                required property var itemNode
                width: cards.width
                height: inner.height + 32
                radius: Theme.cardRadius
                color: Theme.color.surface
                border.width: 1
                border.color: Theme.color.outlineVariant
                Loader {
                    id: inner
                    x: 16
                    y: 16
                    width: parent.width - 32
                    height: item ? item.implicitHeight : 0
                    source: "ResourceDetails.qml"
                    onLoaded: item.node = itemNode
                }
            }
        }
    }

    ResponsiveCards {
        id: grid
        visible: view.kind === "map" && !view.plain
        width: parent.width
        minWidth: 300
        maxColumns: 3
        Repeater {
            model: view.kind === "map" ? rows : null
            delegate: Item {
                id: entry
                required property string itemLabel
                required property bool itemGroup
                required property string itemValue
                required property var itemNode
                objectName: "detailItem"
                property bool expanded: false
                implicitHeight: (entry.itemGroup ? groupColumn.implicitHeight : valueColumn.implicitHeight) + 12
                height: implicitHeight
                Column {
                    id: valueColumn
                    visible: !entry.itemGroup
                    width: parent.width
                    spacing: 6
                    Text {
                        text: entry.itemLabel
                        width: parent.width
                        elide: Text.ElideRight
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    TextEdit {
                        objectName: "detailValue"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: entry.itemGroup ? "" : entry.itemValue
                        color: Theme.color.onSurface
                        font.pixelSize: 15
                        // Read as a labelled, read-only text: the label, then the value.
                        Accessible.role: Accessible.EditableText
                        Accessible.readOnly: true
                        Accessible.selectableText: true
                        Accessible.name: entry.itemLabel
                    }
                }
                Column {
                    id: groupColumn
                    visible: entry.itemGroup
                    width: parent.width
                    AbstractButton {
                        id: tile
                        objectName: "detailGroup"
                        width: parent.width
                        height: 40
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: entry.itemLabel
                        Accessible.onPressAction: entry.expanded = !entry.expanded
                        onClicked: entry.expanded = !entry.expanded
                        contentItem: Item {
                            Text {
                                anchors.left: parent.left
                                anchors.right: chevron.left
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.itemLabel
                                elide: Text.ElideRight
                                color: Theme.color.onSurface
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                            }
                            AppIcon {
                                id: chevron
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                name: "expand-more"
                                size: 22
                                color: Theme.color.onSurfaceVariant
                                rotation: entry.expanded ? 180 : 0
                            }
                        }
                        background: Rectangle {
                            color: tile.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.04) : "transparent"
                        }
                    }
                    Loader {
                        active: entry.expanded
                        visible: active
                        width: parent.width
                        height: item ? item.implicitHeight : 0
                        source: "ResourceDetails.qml"
                        onLoaded: item.node = entry.itemNode
                    }
                }
            }
        }
    }
}
