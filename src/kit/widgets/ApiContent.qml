import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One API path through the shared query cache: progress on a first load, the reply through the
// page's delegate or the record view, and a failure in place with Retry. A delegate with a `reply`
// property gets the reply unconverted (a JsonHandle that C++ reads); otherwise its `data` property
// gets it as script values.
Item {
    id: content
    objectName: "apiContent"
    property alias path: loader.path
    property Component delegate: null
    readonly property alias status: loader.status
    implicitWidth: 300
    implicitHeight: loader.status === ApiContentState.Loading ? progress.height + 48
                  : loader.status === ApiContentState.Failure ? failure.implicitHeight + 48
                  : shown.height

    ApiContentState { id: loader }

    KitProgressBar {
        id: progress
        objectName: "apiContentProgress"
        visible: loader.status === ApiContentState.Loading
        x: 24
        y: 24
        width: parent.width - 48
        indeterminate: true
    }

    Column {
        id: failure
        objectName: "apiContentFailure"
        visible: loader.status === ApiContentState.Failure
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 8
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: loader.errorText
            color: Theme.color.error
            font.pixelSize: 14
        }
        KitButton {
            kind: "text"
            text: "Retry"
            onClicked: loader.retry()
        }
    }

    Loader {
        id: shown
        visible: loader.status === ApiContentState.Data
        active: visible
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: content.delegate ? content.delegate : detailsView
        onLoaded: {
            if (content.delegate && item.hasOwnProperty("reply"))
                item.reply = Qt.binding(function () { return loader.reply })
            else
                item.data = Qt.binding(function () { return content.delegate ? loader.data : null })
        }
    }
    Component {
        id: detailsView
        ResourceDetails {
            property var data
            node: loader.details
        }
    }
}
