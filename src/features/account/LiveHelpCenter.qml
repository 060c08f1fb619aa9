import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Account

// The help page: a search over the help topics and the reader of one topic. The open topic lives in
// the address under "topic", so a link reopens it.
Column {
    id: help
    objectName: "liveHelpCenter"
    width: parent ? parent.width : 800
    spacing: 16
    readonly property alias helpState: helpState

    HelpCenterState {
        id: helpState
        query: searchField.text
    }

    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property string topic: {
        var v = help.location.length >= 0 ? ViewLinks.value("topic") : null
        return v === null || v === undefined ? "" : String(v)
    }
    // Raised by Retry, so the slug is checked again.
    property int topicChecks: 0
    readonly property string topicPath: topic.length > 0 && topicChecks >= 0 ? helpState.topicPath(topic) : ""
    function recheckTopic() { topicChecks += 1 }

    Item {
        width: parent.width
        implicitHeight: searchField.implicitHeight
        height: implicitHeight
        KitTextField {
            id: searchField
            objectName: "helpSearch"
            width: parent.width - searchButton.width - 8
            label: "Search help"
        }
        // The field keeps Return to itself; submitting it searches.
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: searchField.inputItem.activeFocus
            onActivated: helpState.load()
        }
        ShellIconButton {
            id: searchButton
            objectName: "helpSearchButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 2
            iconName: "search"
            tooltip: "Search help"
            enabled: !helpState.loading
            onClicked: helpState.load()
        }
    }

    KitProgressBar {
        objectName: "helpProgress"
        visible: helpState.loading
        width: parent.width
        indeterminate: true
    }

    Text {
        objectName: "helpError"
        visible: helpState.errorText.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: helpState.errorText
        color: Theme.color.error
        font.pixelSize: 14
        Accessible.name: text
    }

    Column {
        visible: help.topic.length === 0
        width: parent.width
        spacing: 2
        Repeater {
            model: helpState.topics
            AccountRow {
                objectName: "helpTopic"
                iconName: "help"
                title: modelData.title
                subtitle: modelData.summary
                pressable: true
                onActivated: ViewLinks.update({ topic: modelData.slug })
            }
        }
    }

    Column {
        visible: help.topic.length > 0
        width: parent.width
        spacing: 8
        KitButton {
            objectName: "allTopics"
            kind: "text"
            iconName: "arrow-back"
            text: "All topics"
            onClicked: ViewLinks.update({ topic: null })
        }
        // A slug that names no topic of its own is never sent: the refusal stands where the topic
        // would, as a failed read does, with its Retry (which checks the address's slug again).
        Column {
            objectName: "helpTopicRefused"
            visible: help.topic.length > 0 && help.topicPath.length === 0
            width: parent.width
            spacing: 8
            Text {
                objectName: "helpTopicRefusal"
                width: parent.width
                wrapMode: Text.Wrap
                text: helpState.topicRefusal()
                color: Theme.color.error
                font.pixelSize: 14
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            KitButton {
                objectName: "helpTopicRetry"
                kind: "text"
                text: "Retry"
                onClicked: help.recheckTopic()
            }
        }
        SectionCard {
            visible: help.topicPath.length > 0
            width: parent.width
            ApiContent {
                objectName: "helpTopicRecord"
                width: parent.width
                path: help.topicPath
            }
        }
    }
}
