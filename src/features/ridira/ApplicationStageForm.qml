import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// One deployment stage's own configuration in the application wizard; the sheet closes with the
// configuration map. The checks and the result are ApplicationStageFormState's.
Column {
    id: stageForm
    objectName: "applicationStageForm"
    property var overlayRoute: null
    property var stageConfiguration: ({})
    property var wizardOptions: ({})
    readonly property alias form: formState
    readonly property int rev: formState.revision
    width: parent ? parent.width : 600
    spacing: 12

    ApplicationStageFormState {
        id: formState
        wizardOptions: stageForm.wizardOptions
        stageConfiguration: stageForm.stageConfiguration
        onSaved: (configuration) => { if (stageForm.overlayRoute) stageForm.overlayRoute.pop(configuration) }
    }

    function pickSpace() {
        var current = formState.selectedSpace()
        SearchableSelect.show(stageForm, formState.spaceOptions(), "Stage storage", { selected: [current] })
            .then(function (ids) {
                if (ids === null || ids === undefined)
                    return
                formState.pickSpace(ids.length > 0 ? String(ids[0]) : "")
            })
    }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Empty command fields inherit the application configuration. Environment values initially use the reviewed application defaults and can be edited per stage after creation."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
        Accessible.name: text
    }

    Repeater {
        model: formState.fieldKeys
        delegate: KitTextField {
            required property string modelData
            objectName: "stageField-" + modelData
            width: stageForm.width
            label: formState.fieldLabel(modelData)
            text: stageForm.rev >= 0 ? formState.fieldText(modelData) : ""
            message: stageForm.rev >= 0 ? formState.message(modelData) : ""
            onEdited: (t) => formState.setFieldText(modelData, t)
        }
    }

    Repeater {
        model: stageForm.rev >= 0 ? formState.environmentRows().length : 0
        delegate: Column {
            id: envRow
            required property int index
            readonly property var row: stageForm.rev >= 0 ? formState.environmentRows()[index] : ({})
            width: stageForm.width
            spacing: 4
            KitTextField {
                objectName: "stageEnv-" + envRow.row.key
                width: parent.width
                label: envRow.row.label
                obscure: envRow.row.secret
                text: envRow.row.value
                onEdited: (t) => formState.setEnvironmentValue(envRow.index, t)
            }
            WizardCheck {
                objectName: "stageEnvAck-" + envRow.row.key
                visible: envRow.row.build
                text: envRow.row.ackLabel
                checked: envRow.row.ack
                onChangedByUser: (ticked) => formState.setEnvironmentAck(envRow.index, ticked)
            }
        }
    }

    KitButton {
        objectName: "stageStorage"
        kind: "outlined"
        iconName: "storage"
        text: formState.storageLabel
        onClicked: stageForm.pickSpace()
    }

    Repeater {
        model: stageForm.rev >= 0 ? formState.databaseRows().length : 0
        delegate: WizardCheck {
            required property int index
            readonly property var row: stageForm.rev >= 0 ? formState.databaseRows()[index] : ({})
            objectName: "stageDatabase-" + row.id
            width: stageForm.width
            text: row.name
            subtitle: "Link existing database; credentials must be added as environment values."
            checked: row.linked
            onChangedByUser: (ticked) => formState.setDatabaseLinked(row.id, ticked)
        }
    }

    Repeater {
        model: stageForm.rev >= 0 ? formState.linkedRows().length : 0
        delegate: KitTextField {
            required property int index
            readonly property var row: stageForm.rev >= 0 ? formState.linkedRows()[index] : ({})
            objectName: "stagePrefix-" + row.id
            width: stageForm.width
            label: "Database environment prefix"
            text: row.prefix
            message: stageForm.rev >= 0 ? formState.message("prefix:" + row.id) : ""
            onEdited: (t) => formState.setPrefix(row.id, t)
        }
    }

    Item { width: 1; height: 4 }
    KitButton {
        objectName: "stageSave"
        text: "Save stage configuration"
        onClicked: formState.save()
    }
}
