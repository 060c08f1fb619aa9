import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The scrolling page frame: a headline, an optional subtitle and action, then the children in a
// column at most maxWidth wide. From 720 wide, runs of consecutive section cards (and plain cards
// when pairCards is set) stand two per row.
Flickable {
    id: page
    objectName: "pageContent"
    property string title
    property string subtitle: ""
    property Component action: null
    property bool pairCards: false
    property real maxWidth: 1280
    default property alias content: holder.data

    readonly property real sidePadding: Kit.pageSidePadding(width)
    readonly property real topPadding: Kit.pageTopPadding(width)
    readonly property real columnWidth: Math.max(0, Math.min(maxWidth, width - 2 * sidePadding))
    // Counted on the page's width: at 600 the action already stands to the right.
    readonly property bool wideHeader: width >= 600

    contentWidth: width
    contentHeight: column.y + column.height + 32
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    function kindOf(item) {
        return item.kitCardKind !== undefined ? item.kitCardKind : "other"
    }
    // Lays the children out at once whenever one of them changes size or visibility, so that the
    // frame being drawn already shows them in place; a change made while laying out (a width set
    // here changes a height) is taken in by another pass.
    function relayout() {
        // A child still signals while the page is torn down.
        if (!holder)
            return
        if (holder.laying) {
            holder.layAgain = true
            return
        }
        holder.laying = true
        for (var pass = 0; pass < 8; ++pass) {
            holder.layAgain = false
            layOnce()
            if (!holder.layAgain)
                break
        }
        holder.laying = false
    }
    // Every child added to the page is watched once.
    function watchChildren() {
        var watched = holder.watched
        for (var i = 0; i < holder.children.length; ++i) {
            var kid = holder.children[i]
            if (watched.indexOf(kid) >= 0)
                continue
            watched.push(kid)
            kid.implicitHeightChanged.connect(page.relayout)
            kid.heightChanged.connect(page.relayout)
            kid.visibleChanged.connect(page.relayout)
        }
        holder.watched = watched.filter(function (kid) { return kid.parent === holder })
        relayout()
    }
    function layOnce() {
        var kids = []
        for (var i = 0; i < holder.children.length; ++i)
            if (holder.children[i].visible)
                kids.push(holder.children[i])
        var groups = Kit.pairChildren(kids.map(kindOf), pairCards, columnWidth)
        var y = 0
        for (var g = 0; g < groups.length; ++g) {
            var group = groups[g]
            if (!group.paired) {
                var k = kids[group.first]
                k.x = 0
                k.y = y
                k.width = columnWidth
                y += k.implicitHeight > 0 ? k.implicitHeight : k.height
                continue
            }
            var half = (columnWidth - 16) / 2
            for (var m = 0; m < group.count; m += 2) {
                var rowHeight = 0
                for (var c = 0; c < 2 && m + c < group.count; ++c) {
                    var item = kids[group.first + m + c]
                    item.x = c * (half + 16)
                    item.y = y
                    item.width = half
                    rowHeight = Math.max(rowHeight, item.implicitHeight > 0 ? item.implicitHeight : item.height)
                }
                y += rowHeight + (m + 2 < group.count && pairCards ? 16 : 0)
            }
        }
        holder.laidHeight = y
    }
    onColumnWidthChanged: relayout()
    onPairCardsChanged: relayout()
    // The children outlive this page's context while it is torn down, and their last signals
    // would call relayout() without it (a crash in compiled QML): they are let go first.
    Component.onDestruction: {
        var watched = holder.watched
        for (var i = 0; i < watched.length; ++i) {
            watched[i].implicitHeightChanged.disconnect(page.relayout)
            watched[i].heightChanged.disconnect(page.relayout)
            watched[i].visibleChanged.disconnect(page.relayout)
        }
        holder.watched = []
    }

    // The header, then the children 20 below it. Placed by hand, not by a Column: a Column leaves an
    // item of no height where it was, and the children (still unmeasured) would sit on the title.
    Item {
        id: column
        x: (page.width - page.columnWidth) / 2
        y: page.topPadding
        width: page.columnWidth
        height: holder.y + holder.height

        Item {
            id: header
            width: parent.width
            implicitHeight: page.wideHeader ? Math.max(heading.implicitHeight, actionLoader.height)
                                            : heading.implicitHeight + (actionLoader.item ? actionLoader.height + 12 : 0)
            height: implicitHeight
            Column {
                id: heading
                width: page.wideHeader && actionLoader.item ? parent.width - actionLoader.width - 16 : parent.width
                spacing: 4
                Text {
                    text: page.title
                    width: parent.width
                    wrapMode: Text.Wrap
                    font.pixelSize: 26
                    font.bold: true
                    color: Theme.color.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    visible: page.subtitle.length > 0
                    text: page.subtitle
                    width: parent.width
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: Theme.color.onSurfaceVariant
                }
            }
            Loader {
                id: actionLoader
                objectName: "pageAction"
                sourceComponent: page.action
                x: page.wideHeader ? parent.width - width : 0
                y: page.wideHeader ? 0 : heading.implicitHeight + 12
            }
        }

        Item {
            id: holder
            property real laidHeight: 0
            property bool laying: false
            property bool layAgain: false
            property var watched: []
            y: header.height + 20
            width: parent.width
            height: laidHeight
            onChildrenChanged: page.watchChildren()
        }
    }
}
