import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The SMS and WhatsApp code buttons in one row: the one under the pointer or keyboard focus is wide
// and shows its label, the other shrinks to its icon.
Item {
    id: row
    objectName: "otpRequestButtons"
    property bool busy: false
    property bool whatsAppExpanded: false
    // 0: SMS wide, 1: WhatsApp wide; the row's own width applies at once, only the swap animates.
    property real swap: whatsAppExpanded ? 1 : 0
    Behavior on swap {
        enabled: !Theme.reducedMotion
        NumberAnimation { duration: 180 }
    }
    readonly property color whatsAppGreen: "#21A675"
    // The page runs the request; the channel is "SMS" or "WhatsApp".
    signal request(string channel)

    implicitHeight: 46
    height: 46

    HoverHandler {
        id: rowHover
        onHoveredChanged: if (!hovered) row.whatsAppExpanded = false
    }

    Button {
        id: smsButton
        objectName: "smsButton"
        width: Math.round(row.width - 58 - row.swap * (row.width - 106))
        height: 46
        enabled: !row.busy
        hoverEnabled: true
        padding: 0
        onHoveredChanged: if (hovered) row.whatsAppExpanded = false
        onActiveFocusChanged: if (activeFocus) row.whatsAppExpanded = false
        onClicked: row.request("SMS")
        Accessible.name: row.whatsAppExpanded ? "SMS" : smsLabel.text
        Accessible.onPressAction: if (enabled) clicked()
        background: Rectangle {
            radius: Theme.controlRadius
            color: smsButton.enabled ? Theme.color.primary : Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g,
                                                                    Theme.color.onSurface.b, 0.12)
            border.width: smsButton.visualFocus ? 2 : 0
            border.color: Theme.color.onSurface
        }
        contentItem: Item {
            clip: true
            Row {
                anchors.centerIn: parent
                spacing: 8
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "sms"
                    size: 19
                    color: smsButton.enabled ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                }
                Label {
                    id: smsLabel
                    objectName: "smsLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.whatsAppExpanded
                    text: row.busy ? "Please wait\u2026" : "Send OTP"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: smsButton.enabled ? Theme.color.onPrimary : Theme.color.onSurfaceVariant
                    elide: Text.ElideNone
                }
            }
        }
    }

    Button {
        id: whatsAppButton
        objectName: "whatsAppButton"
        x: smsButton.width + 10
        width: Math.round(48 + row.swap * (row.width - 106))
        height: 46
        enabled: !row.busy
        hoverEnabled: true
        padding: 0
        onHoveredChanged: if (hovered) row.whatsAppExpanded = true
        onActiveFocusChanged: row.whatsAppExpanded = activeFocus
        onClicked: row.request("WhatsApp")
        Accessible.name: "WhatsApp OTP"
        Accessible.onPressAction: if (enabled) clicked()
        background: Rectangle {
            radius: Theme.controlRadius
            color: "transparent"
            opacity: whatsAppButton.enabled ? 1 : 0.5
            border.width: whatsAppButton.visualFocus ? 2 : 1
            border.color: row.whatsAppGreen
        }
        contentItem: Item {
            clip: true
            opacity: whatsAppButton.enabled ? 1 : 0.5
            Row {
                anchors.centerIn: parent
                spacing: 8
                SvgMark {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    source: "qrc:/assets/branding/whatsapp.svg"
                    color: row.whatsAppGreen
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "WhatsApp"
                }
                Label {
                    objectName: "whatsAppLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.whatsAppExpanded
                    text: "WhatsApp OTP"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: row.whatsAppGreen
                }
            }
        }
    }
}
