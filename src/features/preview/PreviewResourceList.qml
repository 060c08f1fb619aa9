import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The list of one kind's sample resources, filtered by name through the address's `search`.
PageContent {
    id: list
    objectName: "previewResourceList"
    required property PreviewResourcesState pageState
    signal createRequested()

    title: pageState.title
    subtitle: pageState.subtitle
    pairCards: true
    maxWidth: 1280
    action: Component {
        ShellIconButton {
            objectName: "createResource"
            iconName: "add"
            tooltip: "Create resource"
            onClicked: list.createRequested()
        }
    }

    Item {
        implicitHeight: search.implicitHeight + 16
        PreviewResourceSearchField {
            id: search
            objectName: "resourceSearch"
            width: parent.width
            hint: list.pageState.searchHint
            initialText: list.pageState.search
            onEdited: (text) => ViewLinks.update({ search: text.length > 0 ? text : null })
        }
    }

    EmptyState {
        objectName: "noResources"
        visible: list.pageState.cards.length === 0
        title: "No resources found"
    }

    // Two per row from 720 wide, as the page pairs its cards.
    Grid {
        id: cards
        visible: list.pageState.cards.length > 0
        columns: width >= 720 ? 2 : 1
        columnSpacing: 16
        readonly property real cardWidth: columns === 2 ? (width - columnSpacing) / 2 : width
        Repeater {
            model: list.pageState.cards
            delegate: PreviewResourceCard {
                required property var modelData
                width: cards.cardWidth
                objectName: "resourceCard-" + modelData.id
                iconName: list.pageState.kindIcon
                name: modelData.name
                line: modelData.line
                status: modelData.status
                onClicked: ViewLinks.update({ resource: modelData.id, tab: null })
            }
        }
    }
}
