import QtQuick
import CorvaneRidira.Kit

// Every recycled object of the space, of any folder.
Item {
    id: sheet
    objectName: "recycleBinSheet"
    property var overlayRoute: null
    property var filesPage: null
    property var pageState: null
    property string path: ""
    width: parent ? parent.width : 360
    implicitHeight: content.implicitHeight

    ApiContent {
        id: content
        width: parent.width
        path: sheet.path
        delegate: Component {
            RecycledList {
                property var data
                width: content.width
                recycled: sheet.pageState ? sheet.pageState.recycledRows(data) : []
                filesPage: sheet.filesPage
            }
        }
    }
}
