import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The confirmation of a package purchase: the quote as the order summary, each current legal
// document to read and accept, the trial when the quote offers one, and the purchase itself. It
// closes with the new checkout, or with nothing on "Cancel".
Column {
    id: sheet
    objectName: "workspacePurchase"
    property var overlayRoute: null
    property var quote: ({})
    spacing: 16

    WorkspaceCheckoutTools { id: tools }
    WorkspacePurchaseState {
        id: purchase
        quote: sheet.quote
        documents: legal.ready ? tools.records(legal.reply, "documents") : []
        onPurchased: (data) => { if (sheet.overlayRoute) sheet.overlayRoute.pop(data) }
    }
    readonly property alias purchase: purchase

    function readDocument(document) {
        return AppBottomSheet.show(sheet, documentSheet, String(document.title || "Policy"), {
            layer: "nested",
            width: "sm",
            allowedParentDrawers: ["workspace-purchase"],
            contentProperties: { document: document }
        })
    }
    Component {
        id: documentSheet
        DataDetails {
            property var overlayRoute: null
            property var document: null
            data: document
        }
    }

    SectionCard {
        width: parent.width
        title: "Order summary"
        DataDetails {
            objectName: "orderSummary"
            width: parent.width
            data: tools.summary(sheet.quote)
        }
    }
    Text {
        text: "Review policies"
        font.pixelSize: 17
        font.bold: true
        color: Theme.color.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    CheckoutLoaded {
        id: legal
        path: "/api/v1/public/legal-requirements/checkout"
        Column {
            width: parent.width
            spacing: 4
            Repeater {
                model: purchase.documents
                Column {
                    id: doc
                    width: parent.width
                    spacing: 0
                    readonly property string docId: tools.documentId(modelData)
                    readonly property string title: modelData.title === undefined || modelData.title === null ? "" : String(modelData.title)
                    KitButton {
                        kind: "text"
                        iconName: "document"
                        text: "Read " + doc.title
                        onClicked: sheet.readDocument(modelData)
                    }
                    CheckBox {
                        id: box
                        objectName: "policyAccept"
                        width: parent.width
                        text: "I accept " + doc.title + " (version " + (modelData.version === undefined ? "" : String(modelData.version)) + ")"
                        checked: purchase.accepted.indexOf(doc.docId) >= 0
                        enabled: !purchase.busy
                        onToggled: purchase.toggle(doc.docId)
                        Accessible.name: text
                        Accessible.onPressAction: if (enabled) purchase.toggle(doc.docId)
                        contentItem: Text {
                            leftPadding: box.indicator.width + box.spacing
                            text: box.text
                            wrapMode: Text.Wrap
                            color: Theme.color.onSurface
                            opacity: box.enabled ? 1 : 0.6
                            font.pixelSize: 14
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }
    Item {
        visible: purchase.trialOffered
        width: parent.width
        implicitHeight: 48
        Text {
            anchors.left: parent.left
            anchors.right: trial.left
            anchors.verticalCenter: parent.verticalCenter
            text: "Start eligible trial"
            wrapMode: Text.Wrap
            color: Theme.color.onSurface
            font.pixelSize: 15
        }
        Switch {
            id: trial
            objectName: "startTrial"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            enabled: !purchase.busy
            checked: purchase.startTrial
            onToggled: purchase.startTrial = checked
            Accessible.name: "Start eligible trial"
            Accessible.onPressAction: if (enabled) purchase.startTrial = !purchase.startTrial
            indicator: Rectangle {
                implicitWidth: 44
                implicitHeight: 24
                x: trial.leftPadding
                y: parent.height / 2 - height / 2
                radius: 12
                color: trial.checked ? Theme.color.primary : Theme.color.surfaceContainerLow
                border.width: trial.checked ? 0 : 1
                border.color: Theme.color.outline
                opacity: trial.enabled ? 1 : 0.5
                Rectangle {
                    x: trial.checked ? parent.width - width - 3 : 3
                    y: 3
                    width: 18
                    height: 18
                    radius: 9
                    color: trial.checked ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                }
            }
        }
    }
    Text {
        objectName: "purchaseError"
        visible: purchase.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: purchase.errorText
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
                    objectName: "purchaseCancel"
                    kind: "text"
                    text: "Cancel"
                    enabled: !purchase.busy
                    onClicked: if (sheet.overlayRoute) sheet.overlayRoute.pop(null)
                }
                KitButton {
                    objectName: "purchaseConfirm"
                    kind: "filled"
                    text: purchase.busy ? "Creating checkout…" : "Confirm purchase"
                    // The documents must be there to be accepted: a purchase never goes out without them.
                    enabled: !purchase.busy && legal.ready
                    onClicked: purchase.confirm()
                }
            }
        }
    }
}
