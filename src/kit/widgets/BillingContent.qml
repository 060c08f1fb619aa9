import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// One billing read through the shared query cache: progress on a first load, a failure in place with
// "Retry" (its actions are not offered then), and the children once the reply is there.
Item {
    id: content
    property string path
    default property alias body: inner.data
    readonly property bool ready: loader.status === ApiContentState.Data
    readonly property var reply: ready && loader.data && typeof loader.data === "object" && !Array.isArray(loader.data)
                                 ? loader.data : ({})
    implicitHeight: loader.status === ApiContentState.Loading ? progress.height + 48
                  : loader.status === ApiContentState.Failure ? failure.implicitHeight + 48
                  : inner.implicitHeight
    width: parent ? parent.width : 640

    ApiContentState {
        id: loader
        path: content.path
    }
    KitProgressBar {
        id: progress
        visible: loader.status === ApiContentState.Loading
        y: 24
        width: parent.width
        indeterminate: true
    }
    Column {
        id: failure
        objectName: "billingFailure"
        visible: loader.status === ApiContentState.Failure
        y: 24
        width: parent.width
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
    Column {
        id: inner
        visible: content.ready
        width: parent.width
        spacing: 16
    }
}
