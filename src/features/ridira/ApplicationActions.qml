import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The lifecycle commands of one application: "Ridira" and the menu of the others. Every command
// is confirmed in a form panel before its one request; the sheet's reload shows the outcome.
Row {
    id: actionsRow
    objectName: "applicationActions"
    property string base
    spacing: 8

    ApplicationTools { id: tools }
    readonly property var commands: tools.actions()

    function run(command) {
        return KitSheets.apiForm(actionsRow, [], actionsRow.base + "/action", command.label,
                                 { method: "POST", defaults: { action: command.action } })
    }
    function press(i) {
        var holder = runs.itemAt(i)
        if (holder)
            holder.press.trigger()
    }

    // One single-flight press (and restore handler) per command.
    Repeater {
        id: runs
        model: actionsRow.commands
        delegate: Item {
            required property var modelData
            readonly property alias press: action
            visible: false
            OverlayAction {
                id: action
                label: modelData.label
                handler: function () { return actionsRow.run(modelData) }
            }
        }
    }
    KitButton {
        objectName: "applicationRidira"
        kind: "filled"
        iconName: "rocket"
        text: actionsRow.commands.length > 0 ? actionsRow.commands[0].label : ""
        onClicked: actionsRow.press(0)
    }
    KitButton {
        id: more
        objectName: "applicationMoreActions"
        kind: "outlined"
        iconName: "expand-more"
        text: "More actions"
        ToolTip.text: "More application actions"
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: 400
        onClicked: moreMenu.popup(more, 0, more.height)
    }
    Menu {
        id: moreMenu
        objectName: "applicationActionsMenu"
        Repeater {
            model: actionsRow.commands.slice(1)
            delegate: MenuItem {
                required property var modelData
                required property int index
                objectName: "applicationAction-" + modelData.action
                text: modelData.label
                height: 48
                Accessible.name: modelData.label
                Accessible.onPressAction: triggered()
                onTriggered: actionsRow.press(index + 1)
            }
        }
    }
}
