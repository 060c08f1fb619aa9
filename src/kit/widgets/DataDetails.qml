import QtQuick
import CorvaneRidira.Kit

// The generic record view of any reply value: labelled, selectable values, expandable nested groups
// and one card per list element, limited to the keys of the fixed label table.
ResourceDetails {
    id: details
    objectName: "dataDetails"
    property var data: null
    node: Kit.details(data)
}
