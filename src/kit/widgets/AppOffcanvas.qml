import QtQuick
import QtQuick.Controls.Basic

// The right-hand side panel: a fixed header with the title and a close button, the content (scrolling
// inside its padding unless the content scrolls itself), and a footer pinned below that an
// AppOffcanvasFooter in the content fills.
Item {
    id: panel
    objectName: "appOffcanvas"
    property var route
    readonly property string title: route ? route.title : ""
    property Component content
    property bool scrollable: route ? route.scrollable : true
    property real contentPadding: route ? route.contentPadding : 24
    // The footer slot; an AppOffcanvasFooter looks for this marker above it.
    readonly property bool offcanvasFooterSlot: true
    property Item footerItem: null
    readonly property Item contentItem: body.item

    WidgetPalette { id: colors }

    function takeFocus() { closeButton.forceActiveFocus() }

    onFooterItemChanged: {
        if (!footerItem)
            return
        footerItem.parent = footerHolder
        footerItem.x = 0
        footerItem.width = Qt.binding(function () { return footerHolder.width })
    }

    Rectangle {
        id: sheet
        objectName: "offcanvasSheet"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: panel.route ? panel.route.panelWidth(panel.route.width, panel.width) : panel.width
        color: colors.surface

        // Taps on the sheet's empty or disabled parts stay in the sheet and never reach the barrier.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        // A soft edge towards the page.
        Rectangle {
            anchors.right: parent.left
            width: 8
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: colors.shadow }
            }
        }

        Item {
            id: header
            objectName: "offcanvasHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(64, titleText.implicitHeight + 28)

            Text {
                id: titleText
                anchors.left: parent.left
                anchors.leftMargin: 24
                anchors.right: closeButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: panel.title
                font.bold: true
                font.pixelSize: 18
                color: colors.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SheetCloseButton {
                id: closeButton
                objectName: "closePanelButton"
                tip: "Close panel"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                onClicked: if (panel.route) panel.route.userPop()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: colors.divider
            }
        }

        Flickable {
            id: flick
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: footerBar.top
            clip: true
            interactive: panel.scrollable
            contentWidth: width
            contentHeight: panel.scrollable ? body.height + 2 * panel.contentPadding : height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: panel.scrollable ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            Loader {
                id: body
                objectName: "offcanvasBody"
                x: panel.contentPadding
                y: panel.contentPadding
                width: flick.width - 2 * panel.contentPadding
                height: panel.scrollable ? (item ? item.implicitHeight : 0) : flick.height - 2 * panel.contentPadding
                sourceComponent: panel.content
                onLoaded: {
                    var props = panel.route ? panel.route.contentProperties : {}
                    for (var key in props)
                        item[key] = props[key]
                    if ("overlayRoute" in item)
                        item.overlayRoute = panel.route
                    item.width = Qt.binding(function () { return body.width })
                    if (!panel.scrollable)
                        item.height = Qt.binding(function () { return body.height })
                }
            }
        }

        Rectangle {
            id: footerBar
            objectName: "offcanvasFooter"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: panel.footerItem ? panel.footerItem.implicitHeight + 32 : 0
            visible: panel.footerItem !== null
            color: colors.surface

            // Upward shadow and top border.
            Rectangle {
                anchors.bottom: parent.top
                width: parent.width
                height: 6
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: colors.shadow }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: colors.divider
            }
            Item {
                id: footerHolder
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                anchors.topMargin: 16
                anchors.bottomMargin: 16
            }
        }
    }
}
