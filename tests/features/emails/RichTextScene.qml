// The editor and the body view in a window like the shell's, under the sheet host.
import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails
Item {
    id: root
    width: 900
    height: 720
    property QtObject router: null
    readonly property alias doc: doc
    readonly property string notice: Feedback.current
    property var bodyDelta: null
    MailRichDocument { id: doc }
    OverlayLinkHost {
        anchors.fill: parent
        router: root.router
        AppChromeScope {
            anchors.fill: parent
            Rectangle {
                anchors.fill: parent
                color: Theme.color.pageBackground
                Column {
                    x: 24; y: 24; width: parent.width - 48; spacing: 16
                    MailRichText { id: editor; controller: doc; width: parent.width; height: 420 }
                    Loader {
                        width: parent.width
                        active: root.bodyDelta !== null
                        sourceComponent: MailRichBody { objectName: "body"; delta: root.bodyDelta; text: "" }
                    }
                }
            }
        }
    }
}
