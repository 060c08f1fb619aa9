import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Backups

// The plan form of "Set up folder backup" and "Folder settings". The checks and the save are
// BackupPlanFormState's.
Column {
    id: panel
    objectName: "backupPlanForm"
    property var overlayRoute: null
    property BackupPlanFormState form: null
    readonly property bool saving: form !== null && form.saving
    spacing: 14

    // The panel sets form once its items exist: the inputs take their first texts from it then.
    onFormChanged: {
        if (!form)
            return
        form.attach(panel)
        nameField.text = form.name
        everyField.text = form.every
        keepField.text = form.keep
        excludesField.text = form.excludes
    }

    Connections {
        target: panel.form
        function onSaved() { if (panel.overlayRoute) panel.overlayRoute.pop(true) }
    }

    function chooseUnit() {
        if (!form || saving)
            return
        var options = form.units.map(function (u) { return SearchableSelect.option(u, { label: u, icon: "schedule" }) })
        SearchableSelect.show(panel, options, "Unit", { selected: [form.unit] }).then(function (ids) {
            if (panel.form && ids && ids.length > 0 && ids[0].length > 0)
                panel.form.unit = ids[0]
        })
    }

    Column {
        width: parent.width
        spacing: 4
        Text {
            text: "Folder"
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        TextEdit {
            objectName: "formFolder"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: panel.form ? panel.form.folder : ""
            color: Theme.color.onSurface
            selectionColor: Theme.color.primaryContainer
            selectedTextColor: Theme.color.onPrimaryContainer
            font.pixelSize: 15
            Accessible.role: Accessible.StaticText
            Accessible.name: "Folder " + text
        }
    }

    KitTextField {
        id: nameField
        objectName: "formName"
        width: parent.width
        label: "Backup name"
        enabled: !panel.saving
        onEdited: (t) => panel.form.name = t
    }

    Row {
        objectName: "formMode"
        spacing: 0
        Repeater {
            model: [{ value: "live", label: "Live" }, { value: "interval", label: "At intervals" }]
            delegate: KitButton {
                required property var modelData
                required property int index
                objectName: "mode-" + modelData.value
                readonly property bool chosen: panel.form !== null && panel.form.mode === modelData.value
                kind: chosen ? "filled" : "outlined"
                text: modelData.label
                iconName: chosen ? "check" : ""
                enabled: !panel.saving
                checkable: false
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: chosen
                onClicked: panel.form.mode = modelData.value
            }
        }
    }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Live updates run while the app is open. Closed-app backup timing depends on your device."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
        Accessible.name: text
    }

    Flow {
        objectName: "intervalInputs"
        visible: panel.form !== null && panel.form.mode === "interval"
        width: parent.width
        spacing: 16
        readonly property real cell: width >= 420 ? (width - 16) / 2 : width
        KitTextField {
            id: everyField
            objectName: "formEvery"
            width: parent.cell
            label: "Every"
            numeric: true
            enabled: !panel.saving
            onEdited: (t) => panel.form.every = t
        }
        Column {
            width: parent.cell
            spacing: 6
            Text {
                text: "Unit"
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            KitButton {
                objectName: "formUnit"
                width: parent.width
                kind: "outlined"
                text: panel.form ? panel.form.unit : ""
                iconName: "expand-more"
                enabled: !panel.saving
                Accessible.name: "Unit " + text
                onClicked: panel.chooseUnit()
            }
        }
    }

    Text {
        objectName: "liveLine"
        visible: panel.form !== null && panel.form.mode === "live"
        width: parent.width
        wrapMode: Text.Wrap
        text: "Back up changes while this device is active. Background timing depends on your operating system."
        color: Theme.color.onSurface
        font.pixelSize: 14
        Accessible.name: text
    }

    Column {
        width: parent.width
        spacing: 4
        KitTextField {
            id: keepField
            objectName: "formKeep"
            width: parent.width
            label: "Snapshots to keep"
            numeric: true
            enabled: !panel.saving
            onEdited: (t) => panel.form.keep = t
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "0 keeps all. Maximum 1,000."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 12
        }
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Retention removes older snapshots and content unused by retained snapshots. Server recycle and recovery rules still apply."
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 13
        Accessible.name: text
    }

    Column {
        width: parent.width
        spacing: 4
        KitTextField {
            id: excludesField
            objectName: "formExcludes"
            width: parent.width
            label: "Excluded files and folders"
            enabled: !panel.saving
            onEdited: (t) => panel.form.excludes = t
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Separate names with commas. Use * to match a pattern."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 12
        }
    }

    Text {
        objectName: "formError"
        visible: panel.form !== null && panel.form.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.form ? panel.form.errorText : ""
        color: Theme.color.error
        font.pixelSize: 14
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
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
                    objectName: "formCancel"
                    kind: "text"
                    text: "Cancel"
                    enabled: !panel.saving
                    onClicked: if (panel.overlayRoute) panel.overlayRoute.pop()
                }
                KitButton {
                    objectName: "formSave"
                    text: panel.form ? panel.form.saveLabel : ""
                    enabled: panel.form !== null && !panel.saving
                    onClicked: panel.form.save()
                }
            }
        }
    }
}
