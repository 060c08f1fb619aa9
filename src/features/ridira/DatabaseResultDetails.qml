import QtQuick
import QtQuick.Controls.Basic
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
            model: grid
            columnWidthProvider: function () { return details.columnWidth }
            rowHeightProvider: function () { return details.rowHeight }
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}
            // Keyboard use: Tab reaches the grid, the arrows, Home and End move the current cell,
            // Ctrl+C copies its text, Enter opens its text for selecting a part of it (Escape
            // comes back to the grid).
            property int cursorRow: 0
            property int cursorColumn: 0
            readonly property bool keyboardActive: activeFocus || cellTextFocused
            property bool cellTextFocused: false
            activeFocusOnTab: true
            keyNavigationEnabled: false
            Accessible.role: Accessible.Table
            Accessible.name: "Database results"
            function moveCursor(row, column) {
                cursorRow = Math.max(0, Math.min(rows - 1, row))
                cursorColumn = Math.max(0, Math.min(columns - 1, column))
                positionViewAtCell(Qt.point(cursorColumn, cursorRow), TableView.Contain)
            }
            Connections {
                target: grid
                function onModelReset() { table.cursorRow = 0; table.cursorColumn = 0 }
            }
            Keys.onPressed: (event) => {
                if (rows <= 0 || columns <= 0)
                    return
                if (event.matches(StandardKey.Copy)) {
                    grid.copyCell(cursorRow, cursorColumn)
                    event.accepted = true
                    return
                }
                var row = cursorRow
                var column = cursorColumn
                switch (event.key) {
                case Qt.Key_Left: column -= 1; break
                case Qt.Key_Right: column += 1; break
                case Qt.Key_Up: row -= 1; break
                case Qt.Key_Down: row += 1; break
                case Qt.Key_PageUp: row -= 5; break
                case Qt.Key_PageDown: row += 5; break
                case Qt.Key_Home: column = 0; if (event.modifiers & Qt.ControlModifier) row = 0; break
                case Qt.Key_End: column = columns - 1; if (event.modifiers & Qt.ControlModifier) row = rows - 1; break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                    cellTextRequested(cursorRow, cursorColumn)
                    event.accepted = true
                    return
                default:
                    return
                }
                moveCursor(row, column)
                event.accepted = true
            }
            signal cellTextRequested(int row, int column)
            // A cell is a plain text (its first lines); the selectable text is made only while the
            // pointer is over the cell, it holds a selection or focus, or it is the keyboard's
            // current cell, so a result's first frame lays out no text documents. A cell clips
            // only then: clipping every cell would break the frame into one batch per cell.
            delegate: Text {
                id: cellItem
                objectName: "databaseResultCell"
                required property string display
                required property int row
                required property int column
                property bool holding: false
                readonly property bool current: table.keyboardActive && row === table.cursorRow
                                                && column === table.cursorColumn
                clip: selectable.active
                Accessible.role: Accessible.Cell
                Accessible.name: display
                Accessible.selected: current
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
                color: Theme.color.onSurface
                font.pixelSize: 13
                TableView.onPooled: holding = false
                HoverHandler {
                    id: hover
                }
                Loader {
                    id: selectable
                    x: 8
                    width: parent.width - 16
                    active: hover.hovered || cellItem.holding || cellItem.current
                    sourceComponent: TextEdit {
                        id: cellText
                        objectName: "databaseResultCellText"
                        width: selectable.width
                        topPadding: 6
                        bottomPadding: 6
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        Keys.onEscapePressed: (event) => {
                            deselect()
                            focus = false
                            selectable.focus = false
                            table.forceActiveFocus()
                            event.accepted = true
                        }
                        Connections {
                            target: table
                            function onCellTextRequested(row, column) {
                                if (row !== cellItem.row || column !== cellItem.column)
                                    return
                                cellText.forceActiveFocus()
                                cellText.selectAll()
                            }
                        }
                        wrapMode: TextEdit.Wrap
                        text: cellItem.display
                        color: Theme.color.onSurface
                        selectionColor: Theme.color.primaryContainer
                        selectedTextColor: Theme.color.onPrimaryContainer
                        font.pixelSize: 13
                        onActiveFocusChanged: {
                            // The grid is a focus scope: a cell's text left by Tab gives up its
                            // focus, so that Tab back into the grid reaches the grid itself.
                            if (!activeFocus) {
                                focus = false
                                selectable.focus = false
                            }
                            cellItem.holding = activeFocus || selectedText.length > 0
                            table.cellTextFocused = activeFocus
                            // A cell's text taken by the pointer is the keyboard's current cell too.
                            if (activeFocus) {
                                table.cursorRow = cellItem.row
                                table.cursorColumn = cellItem.column
                            }
                        }
                        onSelectedTextChanged: cellItem.holding = activeFocus || selectedText.length > 0
                    }
                }
                Rectangle {
                    y: parent.height - 1
                    width: parent.width
                    height: 1
                    color: Theme.color.outlineVariant
                }
                // The keyboard's current cell.
                Rectangle {
                    objectName: "databaseResultCurrentCell"
                    visible: cellItem.current
                    anchors.fill: parent
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.color.primary
                    radius: 2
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
