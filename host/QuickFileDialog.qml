import QtQuick
import QtQuick.Dialogs

// Qt Quick's own file dialog, drawn inside the window: the file dialog of a desktop without a
// file portal. The host builds one per question and reads chosen once it answered.
FileDialog {
    id: dialog

    // "open", "openMany" or "save".
    property string mode: "open"
    property url suggestedFile
    property bool wasAccepted: false
    property var chosen: []
    signal answered()

    options: FileDialog.DontUseNativeDialog
    acceptLabel: mode === "save" ? "Save" : ""
    fileMode: mode === "save" ? FileDialog.SaveFile : mode === "openMany" ? FileDialog.OpenFiles : FileDialog.OpenFile
    Component.onCompleted: {
        if (mode === "save" && suggestedFile.toString() !== "")
            selectedFile = suggestedFile
    }
    onAccepted: {
        wasAccepted = true
        chosen = fileMode === FileDialog.OpenFiles ? selectedFiles : [selectedFile]
        answered()
    }
    onRejected: answered()
}
