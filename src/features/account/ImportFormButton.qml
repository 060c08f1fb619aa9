import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// An outlined button that opens a server-driven form described at the press: build() gives
// {fields, path, title, named}. The form therefore keeps the review it was opened on, even when the
// review reloads while it is open. actionLabel keeps it in the address (the text when not given).
KitButton {
    id: button
    objectName: "importFormButton"
    property string actionLabel: text
    property var build: null

    kind: "outlined"
    onClicked: action.trigger()
    Accessible.onPressAction: action.trigger()

    OverlayAction {
        id: action
        label: button.actionLabel
        handler: function () {
            var f = button.build()
            return KitSheets.apiForm(button, f.fields, f.path, f.title, f.named || {})
        }
    }
}
