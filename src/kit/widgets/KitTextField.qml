import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A captioned text input with its validation message below. Read-only choice fields show a drop-down
// arrow and report a tap through picked().
Item {
    id: field
    property string label
    property alias text: input.text
    property string message: ""
    property bool obscure: false
    property bool choice: false
    property int minLines: 1
    property int maxLines: 1
    property bool numeric: false
    property alias inputItem: input
    // A trailing icon button (secret inputs): its icon and tooltip; empty for none.
    property string trailingIcon: ""
    property string trailingTip: ""
    signal edited(string text)
    signal picked()
    signal trailingClicked()

    implicitHeight: column.implicitHeight
    implicitWidth: 240

    Column {
        id: column
        width: parent.width
        spacing: 6
        Text {
            text: field.label
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 13
            font.weight: Font.DemiBold
            width: parent.width
            elide: Text.ElideRight
        }
        Rectangle {
            id: frame
            width: parent.width
            readonly property real lineHeight: 20
            height: Math.max(44, Math.min(field.maxLines, Math.max(field.minLines, input.lineCount)) * lineHeight + 2 * Theme.inputPaddingV)
            radius: Theme.controlRadius
            color: Theme.color.surface
            opacity: field.enabled ? 1 : 0.6
            border.width: input.activeFocus ? 2 : 1
            border.color: field.message.length > 0 ? Theme.color.error : input.activeFocus ? Theme.color.primary : Theme.color.outlineVariant
            Flickable {
                id: scroller
                anchors.fill: parent
                anchors.leftMargin: Theme.inputPaddingH
                anchors.rightMargin: Theme.inputPaddingH + (field.choice || field.trailingIcon.length > 0 ? 32 : 0)
                anchors.topMargin: Theme.inputPaddingV
                anchors.bottomMargin: Theme.inputPaddingV
                contentHeight: input.implicitHeight
                contentWidth: width
                clip: true
                interactive: field.maxLines > 1
                boundsBehavior: Flickable.StopAtBounds
                TextEdit {
                    id: input
                    width: scroller.width
                    height: Math.max(implicitHeight, scroller.height)
                    verticalAlignment: field.maxLines > 1 ? TextEdit.AlignTop : TextEdit.AlignVCenter
                    wrapMode: field.maxLines > 1 ? TextEdit.Wrap : TextEdit.NoWrap
                    readOnly: field.choice
                    enabled: field.enabled
                    selectByMouse: !field.choice
                    font.pixelSize: 15
                    color: Theme.color.onSurface
                    selectionColor: Theme.color.primaryContainer
                    selectedTextColor: Theme.color.onPrimaryContainer
                    inputMethodHints: field.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                    Accessible.role: Accessible.EditableText
                    Accessible.name: field.label
                    // Single-line fields take no line breaks.
                    Keys.onReturnPressed: (event) => event.accepted = field.maxLines <= 1
                    Keys.onEnterPressed: (event) => event.accepted = field.maxLines <= 1
                    // Pasted or set text loses its line breaks too.
                    onTextChanged: {
                        if (field.maxLines <= 1 && /[\r\n\u2028\u2029]/.test(text)) {
                            text = text.replace(/[\r\n\u2028\u2029]+/g, "")
                            return
                        }
                        if (activeFocus)
                            field.edited(text)
                    }
                    visible: !field.obscure
                }
            }
            // Hidden text: the same text drawn as dots, typed into an echo-mode line.
            TextInput {
                id: secretInput
                visible: field.obscure
                anchors.fill: scroller
                verticalAlignment: TextInput.AlignVCenter
                echoMode: TextInput.Password
                text: input.text
                font.pixelSize: 15
                color: Theme.color.onSurface
                selectByMouse: true
                enabled: field.enabled
                Accessible.role: Accessible.EditableText
                Accessible.name: field.label
                onTextEdited: { input.text = text; field.edited(text) }
            }
            MouseArea {
                visible: field.choice
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                enabled: field.enabled
                onClicked: field.picked()
            }
            AppIcon {
                visible: field.choice
                name: "expand-more"
                size: 22
                color: Theme.color.onSurfaceVariant
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
            }
            ShellIconButton {
                visible: field.trailingIcon.length > 0
                iconName: field.trailingIcon
                tooltip: field.trailingTip
                width: 34
                height: 34
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.top: parent.top
                anchors.topMargin: 5
                onClicked: field.trailingClicked()
            }
        }
        Text {
            visible: field.message.length > 0
            text: field.message
            color: Theme.color.error
            font.pixelSize: 13
            width: parent.width
            wrapMode: Text.Wrap
        }
    }
}
