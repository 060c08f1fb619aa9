import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Emails

// The "Quick actions" card: the verification code and the action links found in the mail. Shows
// nothing when neither is there.
Item {
    id: highlights
    objectName: "mailHighlights"
    property alias text: found.text
    property alias html: found.html
    readonly property alias detector: found
    visible: found.found
    width: parent ? parent.width : 520
    height: visible ? card.height + 24 : 0

    MailHighlightsState { id: found }

    Rectangle {
        id: card
        width: Math.min(520, highlights.width)
        height: body.implicitHeight + 32
        radius: Theme.cardRadius
        color: "transparent"
        border.width: 1
        border.color: Theme.color.outline
        Column {
            id: body
            x: 16
            y: 16
            width: parent.width - 32
            Row {
                spacing: 8
                AppIcon { anchors.verticalCenter: parent.verticalCenter; name: "bolt"; size: 20; color: Theme.color.secondary }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Quick actions"
                    color: Theme.color.onSurface
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
            }
            Text {
                text: "Detected from this email"
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 12
                bottomPadding: 12
            }
            Column {
                visible: found.code.length > 0
                width: parent.width
                spacing: 4
                Text { text: "Verification code"; color: Theme.color.onSurfaceVariant; font.pixelSize: 13 }
                Row {
                    spacing: 12
                    TextEdit {
                        objectName: "verificationCode"
                        anchors.verticalCenter: parent.verticalCenter
                        text: found.code
                        readOnly: true
                        selectByMouse: true
                        color: Theme.color.onSurface
                        selectionColor: Theme.color.primaryContainer
                        selectedTextColor: Theme.color.onPrimaryContainer
                        font.pixelSize: 26
                        font.weight: Font.DemiBold
                        font.letterSpacing: 3
                        Accessible.name: "Verification code " + found.code
                    }
                    ShellIconButton {
                        objectName: "copyCode"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "copy"
                        tooltip: "Copy code"
                        background: Rectangle { radius: 20; color: "transparent"; border.width: 1; border.color: Theme.color.outline }
                        onClicked: found.copy(found.code)
                    }
                }
            }
            Repeater {
                model: found.links
                delegate: Item {
                    width: body.width
                    height: row.height + (index > 0 || found.code.length > 0 ? 12 : 0)
                    Item {
                        id: row
                        y: parent.height - height
                        width: parent.width
                        height: 40
                        Text {
                            anchors.left: parent.left
                            anchors.right: buttons.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.host
                            elide: Text.ElideRight
                            color: Theme.color.onSurface
                            font.pixelSize: 14
                        }
                        Row {
                            id: buttons
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            ShellIconButton {
                                iconName: "copy"
                                tooltip: "Copy action link"
                                onClicked: found.copy(modelData.url)
                            }
                            ShellIconButton {
                                iconName: "open-in-new"
                                tooltip: "Open action link in browser"
                                background: Rectangle { radius: 20; color: "transparent"; border.width: 1; border.color: Theme.color.outline }
                                onClicked: found.open(modelData.url)
                            }
                        }
                    }
                }
            }
        }
    }
}
