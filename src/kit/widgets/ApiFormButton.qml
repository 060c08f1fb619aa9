import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// An outlined button that opens the server-driven form titled with its label; a DELETE form's
// button is drawn in the error colour. A press while its form is open does nothing.
KitButton {
    id: button
    objectName: "apiFormButton"
    property string label
    property string path
    property string method: "POST"
    property var fields: []
    property var defaults: ({})
    property bool impact: false
    // The reply arrives as one unconverted value for a C++ model (see JsonHandle), not as objects.
    property bool replyHandle: false
    signal saved(var data)
    property var bodyTransform: null

    kind: "outlined"
    text: label
    tone: method === "DELETE" ? Theme.color.error : Theme.buttonText
    onClicked: action.trigger()
    Accessible.onPressAction: action.trigger()

    OverlayAction {
        id: action
        label: button.label
        handler: function () {
            var named = { method: button.method, defaults: button.defaults, impact: button.impact,
                          replyHandle: button.replyHandle }
            named.onSaved = function (data) { button.saved(data) }
            if (button.bodyTransform)
                named.bodyTransform = button.bodyTransform
            return KitSheets.apiForm(button, button.fields, button.path, button.label, named)
        }
    }
}
