import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The folder manager sheet: a new folder at the top level or under a parent, the folders' order and
// sections (by drag, by each row's menu, or Ctrl/Alt with the arrow keys), the workspace default,
// the reset, and the question before unsaved work is closed.
Column {
    id: root
    objectName: "mailFolderManager"
    property var overlayRoute: null
    property var pageState: null
    // The key through which the sheet's dismissal reaches confirmDismiss.
    property var key: null
    // The row that keeps the keyboard focus after it moved.
    property int focusIndex: -1
    readonly property real rowHeight: 56
    spacing: 12

    MailFolderManagerState {
        id: manager
        objectName: "mailFolderManagerState"
        pageState: root.pageState
        onCloseRequested: root.close()
    }
    property alias managerState: manager

    // The sheet sets its content's properties after the content is complete.
    onKeyChanged: if (key) key.view = root

    function close() {
        if (root.overlayRoute)
            root.overlayRoute.pop(null)
    }
    // Whether the sheet may close now; asks when unsaved work would be lost.
    function confirmDismiss() {
        var step = manager.dismissStep()
        if (step === "allow")
            return true
        if (step === "refuse")
            return false
        return new Promise(function (resolve) {
            discardDialog.resolver = resolve
            discardDialog.answered = false
            discardDialog.open()
            if (!discardDialog.visible) {
                manager.dismissFailed()
                discardDialog.resolver = null
                resolve(false)
            }
        })
    }
    function cancel() {
        Promise.resolve(root.confirmDismiss()).then(function (ok) { if (ok) root.close() })
    }
    function reset() {
        Promise.resolve(root.confirmDismiss()).then(function (ok) { if (ok) manager.runReset() })
    }
    function moveRow(from, to) {
        if (to < 0 || to >= manager.folders.length)
            return
        root.focusIndex = to
        manager.move(from, to)
    }
    function openParentPicker() {
        var options = manager.parentOptions().map(function (o) {
            return SearchableSelect.option(o.id, { label: o.label, icon: "folder" })
        })
        return SearchableSelect.show(root, options, "Parent folder", { selected: [manager.parentId] }).then(function (ids) {
            if (ids && ids.length > 0 && root.visible)
                manager.setParentFolder(String(ids[0]))
        })
    }
    OverlayAction {
        id: parentAction
        label: "Parent folder"
        handler: function () { return root.openParentPicker() }
    }

    Column {
        width: parent.width
        spacing: 2
        Text {
            text: "Organize your mailbox"
            color: Theme.color.onSurface
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Your layout is personal. Folder creation is shared."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
        }
    }

    Rectangle {
        width: parent.width
        height: newFolder.implicitHeight + 24
        radius: 12
        color: Theme.color.surfaceContainerLow
        border.color: Theme.color.outlineVariant
        Column {
            id: newFolder
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            TextField {
                id: nameField
                objectName: "newFolderName"
                width: parent.width
                implicitHeight: 44
                placeholderText: "New folder"
                placeholderTextColor: Theme.color.onSurfaceVariant
                color: Theme.color.onSurface
                font.pixelSize: 14
                maximumLength: 100
                selectByMouse: true
                enabled: !manager.saving
                text: manager.name
                onTextEdited: manager.name = text
                onAccepted: manager.runCreate()
                Accessible.role: Accessible.EditableText
                Accessible.name: "New folder"
                background: Rectangle {
                    radius: 10
                    color: Theme.color.surface
                    border.width: nameField.activeFocus ? 2 : 1
                    border.color: nameField.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
                }
            }
            Row {
                width: parent.width
                spacing: 8
                KitButton {
                    objectName: "newFolderParent"
                    kind: "outlined"
                    iconName: "folder"
                    width: Math.min(implicitWidth, parent.width - createButton.width - 8)
                    text: manager.parentLabel
                    enabled: !manager.saving
                    onClicked: parentAction.trigger()
                }
                KitButton {
                    id: createButton
                    objectName: "createFolder"
                    iconName: "add"
                    text: "Create"
                    enabled: !manager.saving
                    onClicked: manager.runCreate()
                }
            }
        }
    }

    Flow {
        width: parent.width
        spacing: 8
        visible: manager.canSetDefault || (manager.hasLayout && manager.canArrange)
        KitButton {
            objectName: "workspaceDefault"
            visible: manager.canSetDefault
            kind: manager.workspaceDefault ? "filled" : "outlined"
            iconName: manager.workspaceDefault ? "check" : ""
            text: "Workspace default"
            checkable: true
            checked: manager.workspaceDefault
            enabled: !manager.saving
            Accessible.checkable: true
            Accessible.checked: manager.workspaceDefault
            onClicked: manager.workspaceDefault = !manager.workspaceDefault
        }
        ShellTextButton {
            objectName: "resetLayout"
            visible: manager.hasLayout && manager.canArrange
            text: "Reset to inherited"
            enabled: !manager.saving
            onClicked: root.reset()
        }
    }

    Text {
        objectName: "folderManagerError"
        width: parent.width
        visible: manager.error.length > 0
        wrapMode: Text.Wrap
        text: manager.error
        color: Theme.color.error
        font.pixelSize: 13
    }

    Item {
        id: listBox
        width: parent.width
        height: manager.folders.length * root.rowHeight
        // The gap a dragged row would drop into, or -1.
        property int dropGap: -1

        Repeater {
            model: manager.folders
            delegate: Rectangle {
                id: folderRow
                required property var modelData
                required property int index
                objectName: "managerFolder-" + modelData.id
                y: index * root.rowHeight
                width: listBox.width
                height: root.rowHeight
                color: activeFocus ? Theme.color.primaryContainer : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name
                Accessible.description: modelData.subtitle
                Component.onCompleted: if (index === root.focusIndex) forceActiveFocus()
                Keys.onPressed: function (event) {
                    var moving = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) !== 0
                    if (!moving || !manager.canArrange)
                        return
                    if (event.key === Qt.Key_Up) {
                        root.moveRow(index, index - 1)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Down) {
                        root.moveRow(index, index + 1)
                        event.accepted = true
                    }
                }

                AppIcon {
                    id: folderIcon
                    x: folderRow.modelData.nested ? 24 : 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: folderRow.modelData.nested ? "chevron-right" : "folder"
                    size: 20
                    color: Theme.color.onSurfaceVariant
                }
                Column {
                    anchors.left: folderIcon.right
                    anchors.leftMargin: 12
                    anchors.right: tools.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        text: folderRow.modelData.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.color.onSurface
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: folderRow.modelData.subtitle
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.color.onSurfaceVariant
                        font.pixelSize: 12
                    }
                }
                Row {
                    id: tools
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: manager.canArrange
                    width: visible ? implicitWidth : 0
                    ShellIconButton {
                        id: optionsButton
                        objectName: "folderOptions-" + folderRow.modelData.id
                        iconName: "more"
                        tooltip: "Options for " + folderRow.modelData.name
                        enabled: !manager.saving
                        onClicked: rowMenu.popup(optionsButton, 0, optionsButton.height)
                    }
                    Item {
                        objectName: "folderHandle-" + folderRow.modelData.id
                        width: 40
                        height: 40
                        enabled: !manager.saving
                        Accessible.role: Accessible.Button
                        Accessible.name: "Reorder " + folderRow.modelData.name
                        AppIcon {
                            anchors.centerIn: parent
                            name: "menu"
                            size: 20
                            color: Theme.color.onSurfaceVariant
                            opacity: parent.enabled ? 1 : 0.4
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.SizeVerCursor
                            preventStealing: true
                            function gapAt(mouse) {
                                var p = mapToItem(listBox, mouse.x, mouse.y)
                                return Math.max(0, Math.min(manager.folders.length, Math.round(p.y / root.rowHeight)))
                            }
                            onPressed: function (mouse) { listBox.dropGap = -1 }
                            onPositionChanged: function (mouse) { listBox.dropGap = gapAt(mouse) }
                            onReleased: function (mouse) {
                                var gap = listBox.dropGap
                                listBox.dropGap = -1
                                if (gap >= 0)
                                    manager.drop(folderRow.index, gap)
                            }
                            onCanceled: listBox.dropGap = -1
                        }
                    }
                }
                MailMenu {
                    id: rowMenu
                    MailMenuItem {
                        objectName: "folderSection"
                        text: folderRow.modelData.primary ? "Move to Labels" : "Move to Primary"
                        onTriggered: manager.togglePrimary(folderRow.modelData.id)
                    }
                    MailMenuItem {
                        objectName: "folderUp"
                        text: "Move up"
                        enabled: folderRow.index > 0
                        onTriggered: root.moveRow(folderRow.index, folderRow.index - 1)
                    }
                    MailMenuItem {
                        objectName: "folderDown"
                        text: "Move down"
                        enabled: folderRow.index < manager.folders.length - 1
                        onTriggered: root.moveRow(folderRow.index, folderRow.index + 1)
                    }
                }
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: 1
                    color: Theme.color.outlineVariant
                }
            }
        }
        Rectangle {
            visible: listBox.dropGap >= 0
            y: listBox.dropGap * root.rowHeight - 1
            width: listBox.width
            height: 2
            color: Theme.color.primary
        }
    }

    // Without the arrange right there is nothing to save: no footer at all. The footer hands its
    // row to the panel whatever its visibility, so it must not exist then.
    Loader {
        width: parent.width
        active: manager.canArrange
        sourceComponent: AppOffcanvasFooter {
            Row {
                anchors.right: parent.right
                spacing: 8
                ShellTextButton {
                    objectName: "folderManagerCancel"
                    text: "Cancel"
                    enabled: !manager.saving
                    onClicked: root.cancel()
                }
                KitButton {
                    objectName: "folderManagerSave"
                    text: manager.saveLabel
                    enabled: !manager.saving
                    onClicked: manager.runSave()
                }
            }
        }
    }

    Dialog {
        id: discardDialog
        objectName: "discardDialog"
        property var resolver: null
        property bool answered: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(400, (parent ? parent.width : 400) - 32)
        title: "Discard unsaved changes?"
        function answer(discard) {
            answered = true
            var resolve = resolver
            resolver = null
            close()
            if (resolve)
                resolve(manager.answerDismiss(discard))
        }
        onClosed: if (!answered) answer(false)
        background: Rectangle { radius: 16; color: Theme.color.surface; border.color: Theme.color.outlineVariant }
        header: Text {
            // Lines up with the body text, which sits inside the dialog's own padding.
            topPadding: 20
            bottomPadding: 4
            leftPadding: discardDialog.leftPadding
            rightPadding: discardDialog.rightPadding
            text: discardDialog.title
            color: Theme.color.onSurface
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        contentItem: Text {
            wrapMode: Text.Wrap
            text: "Your pending folder and layout changes will be lost."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 14
        }
        footer: Row {
            padding: 12
            spacing: 8
            layoutDirection: Qt.RightToLeft
            KitButton {
                objectName: "discardChanges"
                text: "Discard changes"
                tone: Theme.color.error
                onClicked: discardDialog.answer(true)
            }
            ShellTextButton {
                objectName: "keepEditing"
                text: "Keep editing"
                onClicked: discardDialog.answer(false)
            }
        }
    }
}
