import QtQuick
import CorvaneRidira.Kit

// One line of a sample application's deployment history, with the simulated build steps.
Column {
    id: sheet
    objectName: "deploymentDetails"
    property var overlayRoute: null
    property string line
    signal redeploy()
    spacing: 16

    Text {
        text: sheet.line
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: Theme.color.onSurface
    }
    TextEdit {
        width: parent.width
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.color.onSurface
        selectionColor: Theme.color.primaryContainer
        selectedTextColor: Theme.color.onPrimaryContainer
        font.pixelSize: 14
        text: "Build complete\nHealth checks passed\nApplication ready"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    KitButton {
        objectName: "redeployPreview"
        kind: "outlined"
        iconName: "rocket"
        text: "Redeploy preview"
        onClicked: sheet.redeploy()
    }
}
