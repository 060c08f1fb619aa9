import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One read of the package checkout through the shared query cache: progress on a first load, its
// own failure with "Retry", and the children once the reply is there (as data, whatever its shape).
Item {
    id: part
    property string path
    default property alias body: inner.data
    readonly property bool ready: loader.status === ApiContentState.Data
    readonly property var data: ready ? loader.data : null
    readonly property var reply: ready && loader.data && typeof loader.data === "object" && !Array.isArray(loader.data)
                                 ? loader.data : ({})
    implicitHeight: loader.status === ApiContentState.Loading ? progress.height + 24
                  : loader.status === ApiContentState.Failure ? failure.implicitHeight + 24
                  : inner.implicitHeight
    width: parent ? parent.width : 640

    ApiContentState {
        id: loader
        path: part.path
    }
    KitProgressBar {
        id: progress
        visible: loader.status === ApiContentState.Loading
        y: 12
        width: parent.width
        indeterminate: true
    }
    Column {
        id: failure
        objectName: "checkoutPartFailure"
        visible: loader.status === ApiContentState.Failure
        y: 12
        width: parent.width
        spacing: 8
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: loader.errorText
            color: Theme.color.error
            font.pixelSize: 14
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        KitButton {
            kind: "text"
            text: "Retry"
            onClicked: loader.retry()
        }
    }
    Column {
        id: inner
        visible: part.ready
        width: parent.width
        spacing: 16
    }
}
