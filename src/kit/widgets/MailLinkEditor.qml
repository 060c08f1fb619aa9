import QtQuick
import CorvaneRidira.Kit

// The "Insert link" sheet: one address, checked only when it is applied; "Remove link" answers "".
Column {
    id: editor
    objectName: "mailLinkEditor"
    property var overlayRoute: null
    property string address: ""
    property string message: ""
    spacing: 20

    function apply() {
        var error = MailRichRules.linkError(field.text)
        editor.message = error
        if (error.length === 0 && editor.overlayRoute)
            editor.overlayRoute.pop(field.text.trim())
    }

    KitTextField {
        id: field
        objectName: "linkAddress"
        width: parent.width
        label: "Link address"
        message: editor.message
        text: editor.address
        Component.onCompleted: inputItem.forceActiveFocus()
        onEdited: editor.message = ""
        Text {
            // The hint, while the field is empty.
            visible: field.text.length === 0
            x: Theme.inputPaddingH
            y: 20 + 6 + (44 - height) / 2
            text: "https://example.com"
            color: Theme.color.onSurfaceVariant
            opacity: 0.7
            font.pixelSize: 15
        }
    }
    Keys.onReturnPressed: editor.apply()

    AppOffcanvasFooter {
        Row {
            spacing: 12
            KitButton {
                objectName: "applyLink"
                kind: "filled"
                text: "Apply link"
                onClicked: editor.apply()
            }
            KitButton {
                objectName: "removeLink"
                kind: "outlined"
                text: "Remove link"
                onClicked: if (editor.overlayRoute) editor.overlayRoute.pop("")
            }
        }
    }
}
