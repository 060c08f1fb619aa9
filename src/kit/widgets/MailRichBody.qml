import QtQuick
import CorvaneRidira.Kit

// The read-only view of one message body kept as a delta document (the plain text when there is
// none). The document is made once: a host shows another message through a new view.
Item {
    id: body
    property string text: ""
    property var delta: null
    readonly property alias document: bodyDocument
    implicitHeight: view.implicitHeight
    implicitWidth: 480

    MailRichDocument {
        id: bodyDocument
        readOnly: true
        textDocument: view.textDocument
    }

    TextEdit {
        id: view
        objectName: "mailRichBodyText"
        width: parent.width
        readOnly: true
        cursorVisible: false
        activeFocusOnPress: false
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        font.pixelSize: 15
        color: Theme.color.onSurface
        selectionColor: Theme.color.primaryContainer
        selectedTextColor: Theme.color.onPrimaryContainer
        // The quote bars and code panels, under the text.
        Repeater {
            model: bodyDocument.decorations
            delegate: Rectangle {
                required property var modelData
                readonly property bool code: modelData.kind === "code"
                objectName: code ? "mailRichCodePanel" : "mailRichQuoteBar"
                z: -1
                x: view.leftPadding + modelData.x
                y: view.topPadding + modelData.y
                width: code ? modelData.width : 3
                height: modelData.height
                radius: code ? 8 : 0
                color: code ? bodyDocument.codeBackground : bodyDocument.quoteBarColor
            }
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: function (point) {
                if (bodyDocument.linkAt(view.positionAt(point.position.x, point.position.y)).length > 0)
                    Feedback.show("Link preview only")
            }
        }
    }

    Component.onCompleted: {
        if (body.delta)
            bodyDocument.delta = body.delta
        else
            bodyDocument.loadText(body.text)
    }
}
