import QtQuick
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// The record form: an optional notice, one captioned field per FormFieldSpec and the submit button in the
// panel's footer. Fields are checked only on submit; choice fields open a picker that an address
// listing it brings back above the form.
Column {
    id: panel
    objectName: "recordForm"
    property var overlayRoute: null
    property RecordFormState form: null
    spacing: 16

    onFormChanged: if (form) form.attach(panel)

    function openPicker(index) {
        if (!form)
            return null
        var label = form.label(index)
        var current = form.text(label)
        return SearchableSelect.show(panel, SearchableSelect.fromTexts(form.options(index)), label,
                                     { selected: current.length > 0 ? [current] : [] }).then(function (ids) {
            if (panel.form && ids && ids.length > 0)
                panel.form.setText(label, ids[0])
        })
    }
    function submit() {
        if (form && form.submit() && overlayRoute)
            overlayRoute.pop(true)
    }

    Text {
        visible: panel.form !== null && panel.form.notice.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.form ? panel.form.notice : ""
        color: Theme.color.onSurfaceVariant
        font.pixelSize: 14
    }

    Repeater {
        model: panel.form ? panel.form.fieldCount : 0
        delegate: KitTextField {
            id: field
            objectName: "recordField"
            required property int index
            readonly property string key: panel.form.label(index)
            width: panel.width
            label: key
            obscure: panel.form.obscure(index)
            choice: panel.form.choice(index)
            minLines: panel.form.multiline(index) ? 3 : 1
            maxLines: panel.form.multiline(index) ? 6 : 1
            message: panel.form.revision >= 0 ? panel.form.message(key) : ""
            Component.onCompleted: text = panel.form.text(key)
            onEdited: (t) => panel.form.setText(key, t)
            onPicked: panel.openPicker(index)
            Connections {
                target: panel.form
                function onStateChanged() {
                    var t = panel.form.text(field.key)
                    if (field.text !== t)
                        field.text = t
                }
            }
            // The picker of a choice field is kept in the address under its label's link id.
            Loader {
                active: field.choice
                sourceComponent: OverlayRestore {
                    label: field.key
                    handler: function (args) { return panel.openPicker(field.index) }
                }
            }
        }
    }

    AppOffcanvasFooter {
        Item {
            width: parent ? parent.width : 0
            implicitHeight: submitButton.implicitHeight
            KitButton {
                id: submitButton
                objectName: "recordFormSubmit"
                anchors.right: parent.right
                kind: "filled"
                text: panel.form ? panel.form.submitLabel : "Save"
                onClicked: panel.submit()
            }
        }
    }
}
