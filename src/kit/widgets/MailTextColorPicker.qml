import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The "Text color" sheet: eight swatches that answer at once, or a typed #RRGGBB; "Reset color"
// answers "", which removes the colour.
Column {
    id: picker
    objectName: "mailTextColorPicker"
    property var overlayRoute: null
    property string message: ""
    readonly property var swatches: ["111827", "f7f4ec", "2563eb", "dc2626", "16a34a", "e1bb78", "9333ea", "31a4ff"]
    spacing: 20

    function done(value) {
        if (picker.overlayRoute)
            picker.overlayRoute.pop(value)
    }
    function apply() {
        if (!MailRichRules.colorValid(field.text)) {
            picker.message = "Use #RRGGBB"
            return
        }
        picker.done(field.text)
    }

    Flow {
        width: parent.width
        spacing: 10
        Repeater {
            model: picker.swatches
            delegate: AbstractButton {
                id: swatch
                required property string modelData
                objectName: "swatch-" + modelData
                width: 40
                height: 40
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: "#" + modelData
                Accessible.onPressAction: swatch.clicked()
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: "#" + modelData
                onClicked: picker.done("#" + modelData)
                background: Rectangle {
                    radius: 8
                    color: "#" + swatch.modelData
                    border.width: swatch.hovered || swatch.activeFocus ? 2 : 1
                    border.color: swatch.hovered || swatch.activeFocus ? Theme.color.primary : Theme.color.outline
                }
            }
        }
    }

    KitTextField {
        id: field
        objectName: "hexColor"
        width: parent.width
        label: "Hex color"
        text: "#2563eb"
        message: picker.message
        onEdited: picker.message = ""
    }
    Keys.onReturnPressed: picker.apply()

    AppOffcanvasFooter {
        Row {
            spacing: 12
            KitButton {
                objectName: "applyColor"
                kind: "filled"
                text: "Apply color"
                onClicked: picker.apply()
            }
            KitButton {
                objectName: "resetColor"
                kind: "outlined"
                text: "Reset color"
                onClicked: picker.done("")
            }
        }
    }
}
