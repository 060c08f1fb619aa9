import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// The bottom sheet of narrow windows: it rises from the bottom, measures its content once and opens
// at that size; dragging the header resizes it between that size and the full height.
Item {
    id: view
    objectName: "appBottomSheet"
    property var route
    readonly property string title: route ? route.title : ""
    property Component content
    // Fraction of the available height: 0.8 until measured, then the measured size; it is also the
    // sheet's minimum and lower snap point.
    property real size: AppBottomSheet.startSize
    property bool measured: false
    // Where the sheet stands now, between size and 1.
    property real extent: size
    readonly property Item contentItem: body.item

    WidgetPalette { id: colors }

    function takeFocus() { closeButton.forceActiveFocus() }

    function measure() {
        if (measured || !body.item)
            return
        var s = AppBottomSheet.measuredSize(body.item.implicitHeight, header.height, view.height)
        if (s < 0)
            return
        size = s
        extent = s
        measured = true
    }
    function scheduleMeasure() {
        if (!measured)
            Qt.callLater(measure)
    }
    onHeightChanged: scheduleMeasure()

    Rectangle {
        id: sheet
        objectName: "bottomSheet"
        anchors.bottom: parent.bottom
        width: parent.width
        height: Math.round(view.extent * view.height)
        radius: 16
        color: colors.surface

        // Taps on the sheet's empty or disabled parts stay in the sheet and never reach the barrier.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        // Square lower corners: only the top ones are rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            anchors.bottom: parent.top
            width: parent.width
            height: 8
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: colors.shadow }
            }
        }

        Item {
            id: header
            objectName: "bottomSheetHeader"
            width: parent.width
            height: 64

            Rectangle {
                id: handle
                width: 40
                height: 4
                radius: 2
                color: colors.handle
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
            }
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: closeButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: closeButton.verticalCenter
                text: view.title
                font.bold: true
                font.pixelSize: 17
                color: colors.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SheetCloseButton {
                id: closeButton
                objectName: "closeSheetButton"
                tip: "Close sheet"
                anchors.right: parent.right
                anchors.rightMargin: 12
                y: 20
                onClicked: if (view.route) view.route.userPop()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: colors.divider
            }
            MouseArea {
                id: drag
                anchors.fill: parent
                anchors.rightMargin: 56
                property real startY: 0
                property real startExtent: 0
                cursorShape: Qt.SizeVerCursor
                onPressed: (mouse) => {
                    startY = mapToItem(view, mouse.x, mouse.y).y
                    startExtent = view.extent
                }
                onPositionChanged: (mouse) => {
                    if (view.height <= 0)
                        return
                    var dy = mapToItem(view, mouse.x, mouse.y).y - startY
                    view.extent = Math.max(view.size, Math.min(1, startExtent - dy / view.height))
                }
                // The sheet rests at its size or at the full height.
                onReleased: view.extent = (view.extent - view.size < 1 - view.extent) ? view.size : 1
            }
        }

        Flickable {
            id: flick
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            contentWidth: width
            contentHeight: body.height + 2 * AppBottomSheet.bodyPadding
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Loader {
                id: body
                objectName: "bottomSheetBody"
                x: AppBottomSheet.bodyPadding
                y: AppBottomSheet.bodyPadding
                width: flick.width - 2 * AppBottomSheet.bodyPadding
                height: item ? item.implicitHeight : 0
                sourceComponent: view.content
                onLoaded: {
                    var props = view.route ? view.route.contentProperties : {}
                    for (var key in props)
                        item[key] = props[key]
                    if ("overlayRoute" in item)
                        item.overlayRoute = view.route
                    item.width = Qt.binding(function () { return body.width })
                    view.scheduleMeasure()
                }
                onHeightChanged: view.scheduleMeasure()
            }
        }
    }
}
