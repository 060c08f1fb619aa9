import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The content of the "Mail contacts" sheet: the contacts that come with the mailbox's folder
// listing, a form to add one and a button on each row that removes it.
Column {
    id: sheet
    objectName: "mailContactsSheet"
    property var overlayRoute: null
    property string basePath
    property string listPath
    readonly property var contacts: listing.status === ApiContentState.Data && listing.data
                                    && Array.isArray(listing.data.contacts) ? listing.data.contacts : []
    spacing: 8

    ApiContentState { id: listing; path: sheet.listPath }

    function text(v) { return v === null || v === undefined ? "" : typeof v === "string" ? v : JSON.stringify(v) }

    KitProgressBar {
        objectName: "mailContactsProgress"
        visible: listing.status === ApiContentState.Loading
        width: parent.width
        indeterminate: true
    }
    Text {
        objectName: "mailContactsFailure"
        visible: listing.status === ApiContentState.Failure
        width: parent.width
        wrapMode: Text.Wrap
        text: listing.errorText
        color: Theme.color.error
        font.pixelSize: 14
    }
    // The form opens over the sheet and returns to it.
    KitButton {
        id: add
        objectName: "addMailContact"
        visible: listing.status === ApiContentState.Data
        kind: "outlined"
        text: "Add mail contact"
        onClicked: addAction.trigger()
        Accessible.onPressAction: addAction.trigger()
        OverlayAction {
            id: addAction
            label: "Add mail contact"
            handler: function () {
                return KitSheets.apiForm(add, [{ key: "name", label: "Name" }, { key: "email", label: "Email address" }],
                                         sheet.basePath, "Add mail contact", {
                                             defaults: { action: "contact.save" },
                                             allowedParentDrawers: OverlayLinks.activePanelIds(sheet)
                                         })
            }
        }
    }
    Repeater {
        model: sheet.contacts
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            objectName: "mailContact-" + index
            width: sheet.width
            height: 56
            Column {
                anchors.left: parent.left
                anchors.right: remove.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: sheet.text(row.modelData.name)
                    elide: Text.ElideRight
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                }
                Text {
                    width: parent.width
                    text: sheet.text(row.modelData.email)
                    elide: Text.ElideRight
                    color: Theme.color.onSurfaceVariant
                    font.pixelSize: 13
                }
            }
            ShellIconButton {
                id: remove
                objectName: "removeMailContact"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: "trash"
                tooltip: "Remove contact"
                onClicked: KitSheets.apiAction(remove, sheet.basePath,
                                               { action: "contact.delete", contactId: row.modelData.id })
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.color.outlineVariant
            }
        }
    }
}
