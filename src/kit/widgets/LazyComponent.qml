import QtQml

// The component of another file, made when it is first asked for: a page that may open a sheet then
// loads the sheet's types, and all that they use, when the sheet first opens rather than with itself.
QtObject {
    id: lazy
    // Resolve it in the caller: Qt.resolvedUrl("Sheet.qml").
    property url source
    property Component made: null

    function component() {
        if (!lazy.made)
            lazy.made = Qt.createComponent(lazy.source, Component.PreferSynchronous, lazy)
        return lazy.made
    }
}
