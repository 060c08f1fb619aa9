import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The server-driven form: the last failure on top, the inputs two per row from 680 wide (switches
// and multiline inputs full width), the impact tick box when asked, and Cancel and Confirm in the
// panel's footer. The logic is ApiFormState's.
Column {
    id: panel
    objectName: "apiForm"
    property var overlayRoute: null
    property ApiFormState form: null
    // What the form does, above its inputs (the only content of a form without fields).
    property string message: ""
    spacing: 0

    onFormChanged: if (form) form.attach(panel)

    Connections {
        target: panel.form
        function onSaved(data) { if (panel.overlayRoute) panel.overlayRoute.pop(true) }
    }

    function openChoice(index) {
        if (!form || form.saving)
            return
        var key = form.key(index)
        var current = form.text(key)
        var options = form.options(index).map(function (o) {
            return SearchableSelect.option(o.key, { label: o.label, icon: "circle" })
        })
        SearchableSelect.show(panel, options, form.label(index),
                              { selected: current.length > 0 ? [current] : [] }).then(function (ids) {
            if (panel.form && ids && ids.length > 0 && ids[0].length > 0)
                panel.form.setText(key, ids[0])
        })
    }

    Text {
        objectName: "apiFormMessage"
        visible: panel.message.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.message
        color: Theme.color.onSurface
        font.pixelSize: 15
        bottomPadding: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "apiFormError"
        visible: panel.form !== null && panel.form.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.form ? panel.form.errorText : ""
        color: Theme.color.error
        font.pixelSize: 14
        bottomPadding: 12
    }

    Item {
        id: inputs
        width: parent.width
        height: laidHeight
        property real laidHeight: 0
        function relayout() {
            var cx = 0
            var cy = 0
            var rowHeight = 0
            for (var i = 0; i < repeater.count; ++i) {
                var cell = repeater.itemAt(i)
                if (cell === null)
                    break
                var w = Kit.formInputWidth(inputs.width, panel.form.fullWidth(i))
                cell.width = w
                if (cx > 0 && cx + w > inputs.width + 0.5) {
                    cx = 0
                    cy += rowHeight + 4
                    rowHeight = 0
                }
                cell.x = cx
                cell.y = cy
                cx += w + 16
                rowHeight = Math.max(rowHeight, cell.implicitHeight)
            }
            laidHeight = cy + rowHeight
        }
        onWidthChanged: relayout()
        Timer { id: relayoutTimer; interval: 0; onTriggered: inputs.relayout() }

        Repeater {
            id: repeater
            model: panel.form ? panel.form.fieldCount : 0
            onItemAdded: relayoutTimer.restart()
            delegate: Item {
                id: input
                objectName: "apiFormInput"
                required property int index
                readonly property string key: panel.form.key(index)
                readonly property string kind: panel.form.kind(index)
                readonly property int rev: panel.form.revision
                implicitHeight: (kind === "switch" ? switchRow.implicitHeight : field.implicitHeight) + 14
                onImplicitHeightChanged: relayoutTimer.restart()

                Item {
                    id: switchRow
                    visible: input.kind === "switch"
                    width: parent.width
                    implicitHeight: 48
                    Text {
                        anchors.left: parent.left
                        anchors.right: toggle.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.form.label(input.index)
                        wrapMode: Text.Wrap
                        color: Theme.color.onSurface
                        font.pixelSize: 15
                    }
                    Switch {
                        id: toggle
                        objectName: "apiFormSwitch"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !panel.form.saving
                        checked: input.rev >= 0 && panel.form.text(input.key) === "true"
                        Accessible.name: panel.form.label(input.index)
                        onToggled: panel.form.setText(input.key, checked ? "true" : "false")
                        indicator: Rectangle {
                            implicitWidth: 44
                            implicitHeight: 24
                            x: toggle.leftPadding
                            y: parent.height / 2 - height / 2
                            radius: 12
                            color: toggle.checked ? Theme.color.primary : Theme.color.surfaceContainerLow
                            border.width: toggle.checked ? 0 : 1
                            border.color: Theme.color.outline
                            opacity: toggle.enabled ? 1 : 0.5
                            Rectangle {
                                x: toggle.checked ? parent.width - width - 3 : 3
                                y: 3
                                width: 18
                                height: 18
                                radius: 9
                                color: toggle.checked ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                            }
                        }
                    }
                }

                KitTextField {
                    id: field
                    visible: input.kind !== "switch"
                    width: parent.width
                    label: panel.form.label(input.index)
                    enabled: !panel.form.saving && !panel.form.readOnly(input.index)
                    choice: input.kind === "choice"
                    numeric: panel.form.number(input.index)
                    readonly property bool hidden: panel.form.secret(input.index) && !(input.rev >= 0 && panel.form.revealed(input.key))
                    obscure: hidden && input.kind === "text"
                    minLines: panel.form.multiline(input.index) && !hidden ? 5 : 1
                    maxLines: minLines
                    message: input.rev >= 0 ? panel.form.message(input.key) : ""
                    trailingIcon: panel.form.secret(input.index) && input.kind === "text" ? (hidden ? "eye" : "eye-off") : ""
                    trailingTip: hidden ? "Show value" : "Hide value"
                    onTrailingClicked: panel.form.toggleRevealed(input.key)
                    onPicked: panel.openChoice(input.index)
                    onEdited: (t) => panel.form.setText(input.key, t)
                    Component.onCompleted: text = input.kind === "choice" ? panel.form.choiceText(input.index) : panel.form.text(input.key)
                    Connections {
                        target: panel.form
                        function onStateChanged() {
                            var t = input.kind === "choice" ? panel.form.choiceText(input.index) : panel.form.text(input.key)
                            if (field.text !== t)
                                field.text = t
                        }
                    }
                }
            }
        }
    }

    CheckBox {
        id: impactBox
        objectName: "apiFormImpact"
        visible: panel.form !== null && panel.form.impact
        width: parent.width
        enabled: panel.form !== null && !panel.form.saving
        text: "I understand and accept the impact of this action."
        checked: panel.form !== null && panel.form.impactAccepted
        onToggled: panel.form.impactAccepted = checked
        Accessible.name: text
        contentItem: Text {
            leftPadding: impactBox.indicator.width + impactBox.spacing
            text: impactBox.text
            wrapMode: Text.Wrap
            color: Theme.color.onSurface
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
        }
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
                    objectName: "apiFormCancel"
                    kind: "text"
                    text: "Cancel"
                    enabled: panel.form !== null && !panel.form.saving
                    onClicked: if (panel.overlayRoute) panel.overlayRoute.pop()
                }
                KitButton {
                    objectName: "apiFormConfirm"
                    kind: "filled"
                    text: panel.form && panel.form.saving ? "Saving..." : "Confirm"
                    enabled: panel.form !== null && !panel.form.saving
                    onClicked: panel.form.confirm()
                }
            }
        }
    }
}
