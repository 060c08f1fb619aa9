import QtQuick
import CorvaneRidira.Kit

// The empty block of the two history sheets: the recycle bin, or the versions of one file.
EmptyState {
    objectName: "fileHistoryEmpty"
    property bool recycleBin: false
    iconName: recycleBin ? "trash" : "history"
    title: recycleBin ? "Recycle bin is empty" : "No earlier versions"
    subtitle: recycleBin ? "Recycled files appear here until they are removed." : "Saved file versions will appear here."
}
