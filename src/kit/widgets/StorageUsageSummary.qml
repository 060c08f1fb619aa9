import QtQuick
import CorvaneRidira.Kit

// A space's usage figures and its paid storage allocations, as the billing reply gives them. It
// makes no request of its own.
Column {
    id: summary
    objectName: "storageUsageSummary"
    property var reply: ({})
    readonly property var shown: StorageUsage.summary(reply)
    spacing: 0
    width: parent ? parent.width : 480

    SectionCard {
        objectName: "storageUsageCard"
        visible: summary.shown.metrics.length > 0
        width: parent.width
        ResponsiveCards {
            width: parent.width
            minWidth: 180
            maxColumns: 3
            Repeater {
                model: summary.shown.metrics
                Column {
                    objectName: "storageMetric"
                    spacing: 8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label + " " + modelData.value
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: modelData.label
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 13
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: modelData.value
                        color: Theme.color.onSurface
                        font.pixelSize: 22
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }

    Item { width: 1; height: summary.shown.allocations.length > 0 ? 24 : 0 }
    Text {
        visible: summary.shown.allocations.length > 0
        text: "Storage allocations"
        font.pixelSize: 17
        font.bold: true
        color: Theme.color.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: summary.shown.allocations.length > 0 ? 12 : 0 }
    ResponsiveCards {
        visible: summary.shown.allocations.length > 0
        width: parent.width
        minWidth: 360
        maxColumns: 2
        Repeater {
            model: summary.shown.allocations
            SectionCard {
                objectName: "allocationCard"
                title: modelData.title
                Text {
                    visible: modelData.size.length > 0
                    text: modelData.size
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                }
                Text {
                    visible: modelData.price.length > 0
                    text: modelData.price
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                }
                Text {
                    visible: modelData.term.length > 0
                    text: modelData.term
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 14
                }
            }
        }
    }
    Text {
        objectName: "storageUsageEmpty"
        visible: summary.shown.empty
        width: parent.width
        wrapMode: Text.Wrap
        text: "No storage usage or allocation details are available yet."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }
}
