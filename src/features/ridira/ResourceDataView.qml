import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// The server data of one tab: one card per record with that record's actions on the card tabs,
// else the whole reply in the record view.
ApiContent {
    id: view
    objectName: "resourceDataView"
    property string kind
    property string tab
    property string base
    delegate: Component {
        Loader {
            id: shown
            property var data
            sourceComponent: Item {
                implicitHeight: cardsModel.cards ? cardColumn.implicitHeight : whole.implicitHeight
                ResourceCardsModel {
                    id: cardsModel
                    kind: view.kind
                    tab: view.tab
                    path: view.path
                    base: view.base
                    reply: shown.data === undefined ? null : shown.data
                }
                DataDetails {
                    id: whole
                    visible: !cardsModel.cards
                    width: parent.width
                    data: cardsModel.cards ? null : shown.data
                }
                Column {
                    id: cardColumn
                    visible: cardsModel.cards
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: cardsModel
                        delegate: KitCard {
                            id: card
                            objectName: "resourceCard"
                            required property var details
                            required property string valueLine
                            required property string ttlLine
                            required property var actions
                            required property string recordId
                            required property string fileName
                            width: cardColumn.width
                            ResourceDetails {
                                width: parent.width
                                node: details
                            }
                            TextEdit {
                                visible: valueLine.length > 0
                                width: parent.width
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                text: valueLine
                                color: Theme.color.onSurface
                                font.pixelSize: 14
                            }
                            Text {
                                visible: ttlLine.length > 0
                                text: ttlLine
                                color: Theme.color.onSurfaceVariant
                                font.pixelSize: 14
                            }
                            Loader {
                                active: view.tab === "Backups" && fileName.length > 0
                                visible: active
                                sourceComponent: ResourceDownload {
                                    path: view.base + "/backups/" + encodeURIComponent(card.recordId) + "/download"
                                    fileName: card.fileName
                                }
                            }
                            Flow {
                                width: parent.width
                                spacing: 8
                                Repeater {
                                    model: actions
                                    delegate: ResourceFormButton { control: modelData }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
