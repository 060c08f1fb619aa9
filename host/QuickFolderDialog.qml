import QtQuick
import QtQuick.Dialogs

// Qt Quick's own folder dialog, drawn inside the window, for a desktop without a file portal.
FolderDialog {
    id: dialog

    property bool wasAccepted: false
    property var chosen: []
    signal answered()

    options: FolderDialog.DontUseNativeDialog
    onAccepted: {
        wasAccepted = true
        chosen = [selectedFolder]
        answered()
    }
    onRejected: answered()
}
