import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit

// A window like the shell's: a rail and a top bar around a page, under the sheet host.
Item {
    id: root
    width: 1000
    height: 700
    property QtObject router: null
    property bool allowClose: true
    property int confirmAsked: 0
    property var lastResult: undefined
    property int resultCount: 0
    property string lastChoice: ""
    readonly property alias host: host
    readonly property alias page: page
    readonly property alias menu: accountMenu

    function confirm() {
        confirmAsked += 1
        return allowClose
    }
    function open(title, options) {
        return AppBottomSheet.show(page, form, title, options).then(function (result) {
            root.lastResult = result
            root.resultCount += 1
        })
    }
    function openGuarded(title) {
        return open(title, { confirmDismiss: root.confirm })
    }
    function openOver(title) {
        return open(title, { allowedParentDrawers: OverlayLinks.activePanelIds(page), width: "md" })
    }
    function pick(title, multiple) {
        var options = [SearchableSelect.option("inbox", { label: "Inbox", subtitle: "Mailbox folder" }),
                       SearchableSelect.option("mail", { label: "Post" }),
                       SearchableSelect.option("archive", { label: "Archive", disabled: true })]
        return SearchableSelect.show(page, options, title, { multiple: multiple, selected: ["mail"] })
            .then(function (ids) {
                root.lastResult = ids
                root.resultCount += 1
            })
    }

    Rectangle {
        anchors.fill: parent
        color: "#f6f7fb"
    }

    OverlayLinkHost {
        id: host
        anchors.fill: parent
        router: root.router

        AppChromeScope {
            anchors.fill: parent

            Rectangle {
                objectName: "rail"
                width: root.width >= 600 ? 80 : 0
                height: parent.height
                color: "#1f2a44"
                visible: width > 0
            }
            Rectangle {
                objectName: "topBar"
                x: root.width >= 600 ? 80 : 0
                width: parent.width - x
                height: 56
                color: "#ffffff"
                Text {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Mail"
                    font.bold: true
                    font.pixelSize: 18
                }
                AppActionMenu {
                    id: accountMenu
                    objectName: "accountMenu"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Account"
                    items: ["Profile", "Settings", "Help", "Logout"]
                    onChosen: (item) => root.lastChoice = item
                }
            }
            Item {
                id: page
                objectName: "page"
                x: root.width >= 600 ? 80 : 0
                y: 56
                width: parent.width - x
                height: parent.height - y
                Column {
                    x: 24
                    y: 24
                    spacing: 8
                    Repeater {
                        model: 6
                        Rectangle {
                            width: page.width - 48
                            height: 56
                            radius: 8
                            color: "#ffffff"
                            Text {
                                x: 16
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Message " + (index + 1)
                            }
                        }
                    }
                }
                OverlayRestore {
                    label: "Edit record"
                    handler: function (args) {
                        return root.open("Edit record", { linkArguments: args })
                    }
                }
            }
        }
    }

    Component {
        id: form
        Column {
            property var overlayRoute: null
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Change the record's name and save it. The buttons below sit in the panel's footer."
            }
            TextField {
                width: parent.width
                placeholderText: "Name"
            }
            Repeater {
                model: 3
                Rectangle {
                    width: parent.width
                    height: 40
                    radius: 6
                    color: "#eef1fb"
                }
            }
            AppOffcanvasFooter {
                objectName: "formFooter"
                Row {
                    objectName: "formButtons"
                    spacing: 8
                    Button {
                        text: "Cancel"
                        onClicked: overlayRoute.pop()
                    }
                    Button {
                        objectName: "saveButton"
                        text: "Save"
                        onClicked: overlayRoute.pop({ saved: true })
                    }
                }
            }
        }
    }
}
