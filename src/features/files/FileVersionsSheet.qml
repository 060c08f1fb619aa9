import QtQuick
import CorvaneRidira.Kit

// The versions of one object as the service lists them.
Item {
    id: sheet
    objectName: "fileVersionsSheet"
    property var overlayRoute: null
    property var filesPage: null
    property var pageState: null
    property var row: null
    property string path: ""
    width: parent ? parent.width : 360
    implicitHeight: content.implicitHeight

    ApiContent {
        id: content
        width: parent.width
        path: sheet.path
        delegate: Component {
            FileVersionList {
                property var data
                width: content.width
                versions: sheet.pageState ? sheet.pageState.versionRows(data) : []
                filesPage: sheet.filesPage
                row: sheet.row
            }
        }
    }
}
