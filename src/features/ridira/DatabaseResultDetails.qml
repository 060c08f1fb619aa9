import QtQuick
import QtQuick.Controls.Basic
import QtQml.Models
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// A query result or one row as a bounded grid (at most 50 rows by 40 columns) under a summary line.
Column {
    id: details
    objectName: "databaseResultDetails"
    property var result: null
    property bool singleRow: false
    property var overlayRoute: null
    readonly property var columnNames: grid.columnNames
    readonly property real columnWidth: 220
    // Cells show their first lines; the whole text is selectable.
    readonly property real rowHeight: 72
    width: parent ? parent.width : 600
    spacing: 8

    DatabaseResultModel {
        id: grid
        result: details.result
        singleRow: details.singleRow
    }

    Text {
        objectName: "databaseResultMessage"
        visible: grid.message.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: grid.message
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
    Text {
        visible: grid.message.length === 0
        text: "Database results"
        color: Theme.color.onSurface
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "databaseResultSummary"
        visible: grid.message.length === 0
        text: grid.summary
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
    }
    Rectangle {
        id: box
        objectName: "databaseResultGrid"
        visible: grid.message.length === 0
        width: parent.width
        height: Math.min(480, header.height + grid.shownRows * details.rowHeight + 2)
        color: "transparent"
        border.width: 1
        border.color: Theme.color.outlineVariant
        radius: 4
        clip: true
        // The header row: one background, and a name only for the columns in view.
        Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: 44
            color: Theme.color.surfaceContainerLow
        }
        ListView {
            id: header
            objectName: "databaseResultHeader"
            x: 1
            y: 1
            width: parent.width - 2
            height: 44
            orientation: ListView.Horizontal
            interactive: false
            clip: true
            cacheBuffer: 0
            contentX: table.contentX
            model: grid.columnNames
            delegate: Text {
                required property string modelData
                width: details.columnWidth
                height: 44
                padding: 8
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                verticalAlignment: Text.AlignVCenter
                color: Theme.color.onSurface
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        TableView {
            id: table
            objectName: "databaseResultTable"
            x: 1
            y: header.height + 1
            width: parent.width - 2
            height: parent.height - header.height - 2
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Scrolls only when its cells do not fit: otherwise the wheel scrolls the page around it
            // (a row card's grid would hold it).
            interactive: contentWidth > width + 1 || contentHeight > height + 1
            model: grid
            columnWidthProvider: function () { return details.columnWidth }
            rowHeightProvider: function () { return details.rowHeight }
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}
            // The keyboard's way in: Tab reaches the grid, the arrow keys move the current cell
            // (framed and highlighted) and Copy puts its text on the clipboard. The pointer keeps
            // selecting text inside a cell.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            pointerNavigationEnabled: false
            selectionModel: ItemSelectionModel { model: grid }
            Accessible.role: Accessible.Table
            Accessible.name: "Database results"
            onActiveFocusChanged: {
                if (activeFocus && !selectionModel.currentIndex.valid && grid.shownRows > 0)
                    selectionModel.setCurrentIndex(grid.index(0, 0), ItemSelectionModel.NoUpdate)
            }
            Keys.onPressed: (event) => {
                if (event.matches(StandardKey.Copy) && selectionModel.currentIndex.valid) {
                    grid.copyCell(currentRow, currentColumn)
                    event.accepted = true
                }
            }
            // A cell is a plain text (its first lines); the selectable text is made only while the
            // pointer is over the cell or it holds a selection or focus, so a result's first frame
            // lays out no text documents. A cell clips only then: clipping every cell would break
            // the frame into one batch per cell.
            delegate: Text {
                id: cellItem
                objectName: "databaseResultCell"
                required property string display
                required property bool current
                readonly property bool keyboardCell: current && table.activeFocus
                property bool holding: false
                Accessible.role: Accessible.Cell
                Accessible.name: display
                clip: selectable.active
                leftPadding: 8
                rightPadding: 8
                topPadding: 6
                bottomPadding: 6
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                // Drawn by the selectable text while that is shown.
                text: selectable.item ? "" : display
                color: keyboardCell ? Theme.color.onPrimaryContainer : Theme.color.onSurface
                font.pixelSize: 13
                TableView.onPooled: holding = false
                HoverHandler {
                    id: hover
                }
                Loader {
                    id: selectable
                    x: 8
                    width: parent.width - 16
                    active: hover.hovered || cellItem.holding
                    sourceComponent: TextEdit {
                        objectName: "databaseResultCellText"
                        width: selectable.width
                        topPadding: 6
                        bottomPadding: 6
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: cellItem.display
                        color: Theme.color.onSurface
                        selectionColor: Theme.color.primaryContainer
                        selectedTextColor: Theme.color.onPrimaryContainer
                        font.pixelSize: 13
                        onActiveFocusChanged: cellItem.holding = activeFocus || selectedText.length > 0
                        onSelectedTextChanged: cellItem.holding = activeFocus || selectedText.length > 0
                    }
                }
                Rectangle {
                    y: parent.height - 1
                    width: parent.width
                    height: 1
                    color: Theme.color.outlineVariant
                }
                // The keyboard's current cell, below its text.
                Rectangle {
                    objectName: "databaseResultCurrentCell"
                    visible: cellItem.keyboardCell
                    z: -1
                    anchors.fill: parent
                    color: Theme.color.primaryContainer
                    border.width: 2
                    border.color: Theme.color.primary
                }
            }
        }
    }
    Text {
        visible: grid.message.length === 0 && grid.columnNote
        width: parent.width
        wrapMode: Text.Wrap
        text: "Showing up to 40 columns. Select fewer columns in your query to inspect them."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
    }
    Text {
        visible: grid.message.length === 0 && grid.rowNote
        width: parent.width
        wrapMode: Text.Wrap
        text: "Showing the first 50 rows. Use pagination to browse more."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
    }
}
