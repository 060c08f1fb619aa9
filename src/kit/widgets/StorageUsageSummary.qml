import QtQuick
import CorvaneRidira.Kit

// A space's usage figures and its storage allocations, as the billing reply gives them.
Column {
    id: summary
    objectName: "storageUsageSummary"
    property var reply: ({})
    spacing: 12
    width: parent ? parent.width : 480

    BillingTools { id: commerce }

    readonly property var usage: reply && reply.usage && typeof reply.usage === "object" ? reply.usage : null
    readonly property var allocations: {
        if (!reply)
            return []
        var list = Array.isArray(reply.allocations) ? reply.allocations
                 : reply.allocation && typeof reply.allocation === "object" ? [reply.allocation] : []
        return list.filter(function (a) { return a && typeof a === "object" && !Array.isArray(a) })
    }
    function className(value) {
        var words = { general: "General", media: "Media", combined: "Combined" }
        var text = value === undefined || value === null ? "" : String(value)
        return words[text] !== undefined ? words[text] : Kit.readable(text)
    }
    function allocatedSize(a) {
        if (a.allocatedBytes !== undefined)
            return commerce.bytes(a.allocatedBytes)
        if (a.allocatedGb !== undefined)
            return a.allocatedGb + " GiB"
        return "—"
    }
    function termLine(a) {
        if (a.endsAt)
            return "Ends " + commerce.date(a.endsAt)
        if (a.currentTermEndsAt)
            return "Current term ends " + commerce.date(a.currentTermEndsAt)
        return ""
    }

    Column {
        visible: summary.usage !== null
        width: parent.width
        spacing: 8
        DetailRow { width: parent.width; label: "Space used"; value: summary.usage ? commerce.bytes(summary.usage.storedBytes) : "" }
        DetailRow { width: parent.width; label: "Space available"; value: summary.usage ? commerce.bytes(summary.usage.remainingBytes) : "" }
        DetailRow { width: parent.width; label: "Downloaded this month"; value: summary.usage ? commerce.bytes(summary.usage.downloadedBytesThisMonth) : "" }
    }
    Text {
        visible: summary.allocations.length > 0
        text: "Storage allocations"
        font.pixelSize: 17
        font.bold: true
        color: Theme.color.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    ResponsiveCards {
        visible: summary.allocations.length > 0
        width: parent.width
        minWidth: 260
        maxColumns: 3
        Repeater {
            model: summary.allocations
            SectionCard {
                objectName: "allocationCard"
                title: summary.className(modelData.storageClass)
                DetailRow { width: parent.width; label: "Allocated"; value: summary.allocatedSize(modelData) }
                DetailRow { width: parent.width; label: "Monthly"; value: commerce.price(modelData, "monthlyMinor") + " / month" }
                Text {
                    visible: text.length > 0
                    text: summary.termLine(modelData)
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 14
                }
            }
        }
    }
    Text {
        visible: summary.usage === null && summary.allocations.length === 0
        width: parent.width
        wrapMode: Text.Wrap
        text: "No storage usage or allocation details are available yet."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
}
