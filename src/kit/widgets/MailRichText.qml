import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Navigation

// The message editor: a framed box with the toolbar of eighteen tools, a line, and the editing area
// over the caller's document. The caller owns the document; the editor only lends it its text area.
Rectangle {
    id: editor
    objectName: "mailRichText"
    property MailRichDocument controller: null
    readonly property alias textArea: area
    // Sheets answer after a while: nothing touches the document once the editor is gone.
    property bool alive: true

    implicitWidth: 560
    implicitHeight: toolbar.implicitHeight + 1 + Math.max(300, area.implicitHeight)
    radius: 12
    color: Theme.color.surface
    border.width: 1
    border.color: Theme.color.outlineVariant
    clip: true

    readonly property var tools: [
        { label: "Paragraph style", icon: "title", run: function () { paragraphAction.trigger() } },
        { label: "Font size", icon: "format-size", run: function () { sizeAction.trigger() } },
        { label: "Text alignment", icon: "format-align-left", run: function () { alignAction.trigger() } },
        { label: "Text color", icon: "format-color-text", run: function () { colorAction.trigger() } },
        { label: "Bold", icon: "format-bold", key: "bold", value: true },
        { label: "Italic", icon: "format-italic", key: "italic", value: true },
        { label: "Underline", icon: "format-underline", key: "underline", value: true },
        { label: "Strikethrough", icon: "format-strikethrough", key: "strike", value: true },
        { label: "Bulleted list", icon: "format-list-bulleted", key: "list", value: "bullet" },
        { label: "Numbered list", icon: "format-list-numbered", key: "list", value: "ordered" },
        { label: "Quote", icon: "format-quote", key: "blockquote", value: true },
        { label: "Code", icon: "code", key: "code", value: true },
        { label: "Code block", icon: "data-object", key: "code-block", value: true },
        { label: "Insert link", icon: "link", run: function () { linkAction.trigger() } },
        { label: "Divider", icon: "horizontal-rule", run: function () { editor.divider() } },
        { label: "Clear formatting", icon: "format-clear", run: function () { editor.clear() } },
        { label: "Undo", icon: "undo", run: function () { area.undo(); editor.refocus() }, history: "undo" },
        { label: "Redo", icon: "redo", run: function () { area.redo(); editor.refocus() }, history: "redo" }
    ]

    function refocus() { area.forceActiveFocus() }
    function isActive(style, key, value) { return style !== undefined && style[key] !== undefined && style[key] === value }
    function toggle(key, value) {
        if (!controller || !alive)
            return
        controller.toggle(key, value)
        refocus()
    }
    function restore(start, end) {
        area.select(start, end)
        controller.select(start, end)
    }
    // A picker over option texts; the chosen text goes to apply with the selection put back.
    function choose(title, options, apply) {
        var start = controller.selectionStart, end = controller.selectionEnd
        return SearchableSelect.show(editor, SearchableSelect.fromTexts(options), title,
                                     { linkId: OverlayLinks.id(title) }).then(function (ids) {
            if (!editor.alive || !editor.controller || !ids || ids.length === 0)
                return
            editor.restore(start, end)
            apply(String(ids[0]))
            editor.refocus()
        })
    }
    function sheet(component, title, linkId, properties, key) {
        var start = controller.selectionStart, end = controller.selectionEnd
        return AppBottomSheet.show(editor, component, title, {
            linkId: linkId, width: "sm", allowedParentDrawers: OverlayLinks.activePanelIds(editor),
            contentProperties: properties
        }).then(function (value) {
            if (!editor.alive || !editor.controller || value === null || value === undefined)
                return
            editor.restore(start, end)
            editor.controller.format(key, String(value) === "" ? null : String(value))
            editor.refocus()
        })
    }
    function color() { return sheet(colorSheet, "Text color", "text-color", {}, "color") }
    function link() {
        var current = controller.style["link"]
        return sheet(linkSheet, "Insert link", "insert-link",
                     { address: current === undefined || current === null ? "" : String(current) }, "link")
    }
    function divider() {
        if (!controller)
            return
        controller.insertDivider()
        refocus()
    }
    function clear() {
        if (!controller)
            return
        controller.clearFormatting()
        refocus()
    }

    OverlayAction {
        id: paragraphAction
        label: "Paragraph style"
        handler: function () {
            return editor.choose("Paragraph style", ["Paragraph", "Heading 1", "Heading 2", "Heading 3"], function (choice) {
                editor.controller.format("header", choice === "Paragraph" ? null : Number(choice.substring(choice.lastIndexOf(" ") + 1)))
            })
        }
    }
    OverlayAction {
        id: sizeAction
        label: "Font size"
        handler: function () {
            return editor.choose("Font size", ["Default", "12", "14", "16", "18", "24", "32"], function (choice) {
                editor.controller.format("size", choice === "Default" ? null : choice)
            })
        }
    }
    OverlayAction {
        id: alignAction
        label: "Text alignment"
        handler: function () {
            return editor.choose("Text alignment", ["Left", "Center", "Right", "Justify"], function (choice) {
                editor.controller.format("align", choice.toLowerCase())
            })
        }
    }
    OverlayAction {
        id: colorAction
        label: "Text color"
        handler: function () { return editor.color() }
    }
    OverlayAction {
        id: linkAction
        label: "Insert link"
        handler: function () { return editor.link() }
    }

    Component { id: colorSheet; MailTextColorPicker {} }
    Component { id: linkSheet; MailLinkEditor {} }

    Binding { target: editor.controller; property: "dark"; value: Theme.dark; when: editor.controller !== null }
    Binding { target: editor.controller; property: "textDocument"; value: area.textDocument; when: editor.controller !== null }
    Connections {
        target: editor.controller
        function onSelectionRequested(start, end) { area.select(start, end) }
    }
    Component.onDestruction: {
        editor.alive = false
        if (editor.controller)
            editor.controller.textDocument = null // the text stays with the document
    }

    Flow {
        id: toolbar
        objectName: "mailRichToolbar"
        x: 8
        y: 6
        width: parent.width - 16
        spacing: 2
        bottomPadding: 6
        Repeater {
            model: editor.tools
            delegate: ShellIconButton {
                required property var modelData
                objectName: "tool-" + modelData.label
                tooltip: modelData.label
                iconName: modelData.icon
                width: 36
                height: 36
                focusPolicy: Qt.NoFocus
                selected: modelData.key !== undefined && editor.controller !== null
                          && editor.isActive(editor.controller.style, modelData.key, modelData.value)
                enabled: editor.controller !== null && !editor.controller.readOnly
                         && (modelData.history === "undo" ? editor.controller.canUndo
                             : modelData.history === "redo" ? editor.controller.canRedo : true)
                Accessible.checkable: modelData.key !== undefined
                Accessible.checked: selected
                onClicked: {
                    if (modelData.key !== undefined)
                        editor.toggle(modelData.key, modelData.value)
                    else
                        modelData.run()
                }
            }
        }
    }

    Rectangle {
        id: line
        y: toolbar.y + toolbar.height
        width: parent.width
        height: 1
        color: Theme.color.outlineVariant
    }

    TextArea {
        id: area
        objectName: "mailRichTextArea"
        y: line.y + 1
        width: parent.width
        height: Math.max(300, editor.height - y, implicitHeight)
        padding: 16
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: editor.controller === null || editor.controller.readOnly
        selectByMouse: true
        persistentSelection: true
        placeholderText: "Message"
        placeholderTextColor: editor.controller ? editor.controller.placeholderColor : Theme.color.onSurfaceVariant
        font.pixelSize: 15
        color: Theme.color.onSurface
        selectionColor: Theme.color.primaryContainer
        selectedTextColor: Theme.color.onPrimaryContainer
        background: null
        Accessible.name: "Message"
        onSelectionStartChanged: if (editor.controller) editor.controller.select(selectionStart, selectionEnd)
        onSelectionEndChanged: if (editor.controller) editor.controller.select(selectionStart, selectionEnd)
        onCursorPositionChanged: if (editor.controller) editor.controller.select(selectionStart, selectionEnd)

        Keys.onPressed: function (event) {
            if (!(event.modifiers & Qt.ControlModifier) || (event.modifiers & Qt.AltModifier))
                return
            var shift = (event.modifiers & Qt.ShiftModifier) !== 0
            if (event.key === Qt.Key_B && !shift) editor.toggle("bold", true)
            else if (event.key === Qt.Key_I && !shift) editor.toggle("italic", true)
            else if (event.key === Qt.Key_U && !shift) editor.toggle("underline", true)
            else if (event.key === Qt.Key_X && shift) editor.toggle("strike", true)
            else if (event.key === Qt.Key_K && !shift) linkAction.trigger()
            else if (event.key === Qt.Key_Z && shift) { area.redo() }
            else if (event.key === Qt.Key_Y && !shift) { area.redo() }
            else return
            event.accepted = true
        }

        // The quote bars and code panels, under the text.
        Repeater {
            model: editor.controller ? editor.controller.decorations : []
            delegate: Rectangle {
                required property var modelData
                readonly property bool code: modelData.kind === "code"
                objectName: code ? "mailRichCodePanel" : "mailRichQuoteBar"
                z: -1
                x: area.leftPadding + modelData.x
                y: area.topPadding + modelData.y
                width: code ? modelData.width : 3
                height: modelData.height
                radius: code ? 8 : 0
                color: code ? editor.controller.codeBackground : editor.controller.quoteBarColor
            }
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: function (point) {
                if (editor.controller && editor.controller.linkAt(area.positionAt(point.position.x, point.position.y)).length > 0)
                    Feedback.show("Link preview only")
            }
        }
    }
}
