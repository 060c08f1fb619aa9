import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    color: "white"

    ListView {
        anchors.fill: parent
        model: 10000
        clip: true
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 40
            color: index % 2 ? "#f4f4f6" : "white"
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: "Row " + (parent.index + 1)
                color: "#1c1b1f"
            }
        }
    }
}
