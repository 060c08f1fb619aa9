import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The whole environment list of one application, saved by replacing it. After a failed load only
// Retry is offered, since a save would replace variables the editor could not show.
Column {
    id: editor
    objectName: "environmentEditor"
    property var overlayRoute: null
    property string path
    width: parent ? parent.width : 600
    spacing: 12

    readonly property var scopes: [["runtime", "Runtime"], ["build", "Build"], ["both", "Build and runtime"]]
    function scopeLabel(value) {
        for (var i = 0; i < scopes.length; ++i)
            if (scopes[i][0] === value)
                return scopes[i][1]
        return value
    }

    EnvironmentEditorState {
        id: env
        path: editor.path
        onSaved: if (editor.overlayRoute) editor.overlayRoute.pop(true)
        // Another account or workspace: nothing may be written under it from here.
        onCloseRequested: if (editor.overlayRoute) editor.overlayRoute.pop()
    }

    BusyIndicator {
        objectName: "environmentLoading"
        visible: env.loading
        running: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        objectName: "environmentError"
        visible: !env.loading && env.error.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: env.error
        color: Theme.color.error
        font.pixelSize: 14
    }
    KitButton {
        objectName: "environmentRetry"
        visible: !env.loading && env.loadFailed
        kind: "outlined"
        iconName: "refresh"
        text: "Retry"
        onClicked: env.retry()
    }
    Text {
        objectName: "environmentEmpty"
        visible: !env.loading && !env.loadFailed && env.count === 0
        width: parent.width
        topPadding: 24
        bottomPadding: 24
        wrapMode: Text.Wrap
        text: "No environment variables yet. Add a variable below."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }

    Repeater {
        model: env
        delegate: KitCard {
            id: card
            objectName: "environmentRow"
            required property int index
            required property string key
            required property string value
            required property bool isSecret
            required property string scope
            required property bool ack
            width: editor.width
            Grid {
                id: fields
                width: parent.width
                columns: width >= 2 * 260 + 12 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 12
                readonly property real cell: (width - (columns - 1) * columnSpacing) / columns
                KitTextField {
                    objectName: "environmentName"
                    width: fields.cell
                    label: "Name"
                    enabled: !env.saving
                    Component.onCompleted: text = card.key
                    onEdited: (t) => env.setKey(card.index, t)
                }
                KitTextField {
                    objectName: "environmentValue"
                    width: fields.cell
                    label: "Value"
                    enabled: !env.saving
                    obscure: card.isSecret
                    Component.onCompleted: text = card.value
                    onEdited: (t) => env.setValue(card.index, t)
                }
            }
            Item { width: 1; height: 12 }
            WizardSwitch {
                objectName: "environmentSecret"
                width: parent.width
                text: "Secret"
                enabled: !env.saving
                checked: card.isSecret
                onChangedByUser: (on) => env.setSecret(card.index, on)
            }
            KitTextField {
                id: scopeField
                objectName: "environmentScope"
                width: parent.width
                label: "Available during"
                choice: true
                enabled: !env.saving
                text: editor.scopeLabel(card.scope)
                onPicked: {
                    var options = editor.scopes.map(function (s) { return SearchableSelect.option(s[0], { label: s[1] }) })
                    SearchableSelect.show(scopeField, options, "Available during", { selected: [card.scope] }).then(function (ids) {
                        if (ids && ids.length > 0)
                            env.setScope(card.index, ids[0])
                    })
                }
            }
            WizardCheck {
                objectName: "environmentAck"
                text: "I understand that build variables may be included in public assets"
                enabled: !env.saving
                checked: card.ack
                onChangedByUser: (on) => env.setAck(card.index, on)
            }
            Item {
                width: parent.width
                height: removeButton.implicitHeight
                KitButton {
                    id: removeButton
                    objectName: "environmentRemove"
                    anchors.right: parent.right
                    kind: "text"
                    tone: Theme.color.error
                    text: "Remove variable"
                    enabled: !env.saving
                    onClicked: env.remove(card.index)
                }
            }
        }
    }

    KitButton {
        objectName: "environmentAdd"
        visible: !env.loading
        kind: "outlined"
        iconName: "add"
        text: "Add variable"
        enabled: !env.saving && !env.loadFailed
        onClicked: env.add()
    }

    AppOffcanvasFooter {
        Item {
            width: parent ? parent.width : 0
            implicitHeight: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 12
                KitButton {
                    objectName: "environmentCancel"
                    kind: "text"
                    text: "Cancel"
                    enabled: !env.saving
                    onClicked: if (editor.overlayRoute) editor.overlayRoute.pop()
                }
                KitButton {
                    objectName: "environmentSave"
                    kind: "filled"
                    text: env.saving ? "Saving..." : "Save environment"
                    enabled: !env.loading && !env.saving && !env.loadFailed
                    onClicked: env.save()
                }
            }
        }
    }
}
