import QtQuick

// A form's button row: inside a side panel it is shown in the panel's pinned footer, anywhere else
// (a bottom sheet, a page) in place.
Item {
    id: footer
    objectName: "appOffcanvasFooter"
    default property alias content: holder.data
    // The side panel whose footer shows the row, or null.
    property Item panel: null

    implicitWidth: holder.implicitWidth
    implicitHeight: panel ? 0 : holder.implicitHeight
    width: parent ? parent.width : implicitWidth

    Item {
        id: holder
        width: parent ? parent.width : 0
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }

    function findPanel() {
        for (var p = footer.parent; p; p = p.parent)
            if (p.offcanvasFooterSlot === true)
                return p
        return null
    }
    // After the next frame the panel's footer shows the row; the slot keeps the last row handed over.
    function handOver() {
        if (panel)
            panel.footerItem = holder
    }
    Component.onCompleted: {
        panel = findPanel()
        if (panel)
            Qt.callLater(handOver)
    }
}
