import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// Creating an application from a GitHub repository in four steps kept in the address under
// createStep: the source, its configuration, the deployment stages and the review. The logic is
// ApplicationWizardState's; this binds it to controls.
Column {
    id: wizard
    objectName: "applicationWizard"
    property var overlayRoute: null
    property string applicationsPath
    readonly property alias form: wizardState
    readonly property bool busy: wizardState.busy
    readonly property int rev: wizardState.revision
    width: parent ? parent.width : 600
    spacing: 0

    readonly property var steps: ["source", "configure", "stages", "review"]
    readonly property string location: AppContext.router ? AppContext.router.location : ""
    // The address is read in the expression itself: compiled QML drops an unused read, and the
    // dependency with it.
    readonly property string step: {
        var v = wizard.location.length >= 0 ? ViewLinks.value("createStep") : null
        return v === null || v === undefined ? "source" : String(v)
    }
    function go(step) { ViewLinks.update({ createStep: step }) }

    ApplicationWizardState {
        id: wizardState
        applicationsPath: wizard.applicationsPath
        onStepRequested: (step) => wizard.go(step)
        onCreated: (data) => { if (wizard.overlayRoute) wizard.overlayRoute.pop(data) }
    }

    function pickRuntime(compatible) {
        if (busy)
            return
        var current = wizardState.text("runtimeCode")
        SearchableSelect.show(wizard, wizardState.runtimeOptions(compatible), Kit.readable("runtimeCode"),
                              { selected: current.length > 0 ? [current] : [] }).then(function (ids) {
            if (ids && ids.length > 0 && ids[0].length > 0)
                wizardState.pickRuntime(ids[0])
        })
    }
    function pickConnection() {
        if (busy)
            return
        SearchableSelect.show(wizard, wizardState.connectionOptions(), "GitHub connection",
                              { selected: [wizardState.githubConnectionId] }).then(function (ids) {
            if (ids && ids.length > 0)
                wizardState.pickConnection(ids[0])
        })
    }
    function addVariable() {
        if (busy)
            return
        // The wizard stays open beneath the dialog, with everything typed in it.
        KitSheets.editForm(wizard, [{ key: "name", label: "Name", initial: "", required: false }], "Environment variable",
                           { submit: "Add", allowedParentDrawers: OverlayLinks.activePanelIds(wizard) }).then(function (values) {
            if (values && values["Name"] !== undefined)
                wizardState.addVariable(String(values["Name"]).trim().toUpperCase())
        })
    }
    function configureStage(row) {
        if (busy)
            return
        AppBottomSheet.show(wizard, stageFormSheet, row.name + " configuration", {
            linkId: "stage-configuration-" + row.id,
            allowedParentDrawers: OverlayLinks.activePanelIds(wizard),
            scrollable: true,
            contentProperties: {
                stageConfiguration: wizardState.stageConfiguration(row.id),
                wizardOptions: wizardState.options()
            }
        }).then(function (result) {
            if (result && typeof result === "object")
                wizardState.setStageConfiguration(row.id, result)
        })
    }

    // A stage form named by the address (a reload, or the way back to this page) opens again over
    // the wizard once the options are in; the controller asks again on every pass until then.
    function restoreStage(linkId) {
        if (busy)
            return
        var row = wizardState.stageRowForLink(linkId)
        if (row.id === undefined)
            wizardState.dropStageRestore(wizard, linkId)
        else
            configureStage(row)
    }
    function registerStageRestores() {
        var links = wizardState.stageFormLinks(wizard.location)
        for (var i = 0; i < links.length; ++i) {
            const linkId = links[i]
            OverlayLinks.registerHandler(wizard, linkId, function () { wizard.restoreStage(linkId) }, true)
        }
    }
    onLocationChanged: registerStageRestores()
    Component.onCompleted: registerStageRestores()

    component Field: KitTextField {
        property string key
        objectName: "wizardField-" + key
        width: parent ? parent.width : 300
        text: wizard.rev >= 0 ? wizardState.text(key) : ""
        enabled: !wizard.busy
        onEdited: (t) => wizardState.setText(key, t)
    }
    component Gap: Item { width: 1; property int size: 12; height: size }
    component Title: Text {
        property bool large: false
        width: parent ? parent.width : 300
        wrapMode: Text.Wrap
        color: Theme.color.onSurface
        font.pixelSize: large ? 22 : 18
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // The header: the step chips, the error line and the progress bar.
    Flow {
        objectName: "wizardSteps"
        width: parent.width
        spacing: 8
        Repeater {
            model: wizard.steps
            delegate: KitButton {
                required property string modelData
                objectName: "wizardStep-" + modelData
                readonly property bool selected: wizard.step === modelData
                kind: selected ? "filled" : "outlined"
                iconName: selected ? "check" : ""
                text: Kit.readable(modelData)
                enabled: !wizard.busy
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: wizard.go(modelData)
            }
        }
    }
    Gap { size: 16 }
    Text {
        objectName: "wizardError"
        visible: wizardState.error.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: wizardState.error
        color: Theme.color.error
        font.pixelSize: 14
        bottomPadding: 8
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    // Which required values are still empty, until each is filled.
    Text {
        objectName: "wizardMissingEnvironment"
        visible: wizardState.missingEnvironment.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: "Required values left empty: " + wizardState.missingEnvironment.join(", ") + "."
        color: Theme.color.error
        font.pixelSize: 14
        bottomPadding: 8
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    KitProgressBar {
        id: progress
        objectName: "wizardProgress"
        visible: wizard.busy
        indeterminate: true
        width: parent.width
        Accessible.name: "Working"
        background: Rectangle { implicitHeight: 4; color: Theme.color.surfaceContainerLow; radius: 2 }
        contentItem: Item {
            implicitHeight: 4
            clip: true
            Rectangle {
                id: bar
                width: parent.width * 0.3
                height: 4
                radius: 2
                color: Theme.color.primary
                NumberAnimation on x {
                    running: progress.visible && !AppBottomSheet.animationsDisabled
                    loops: Animation.Infinite
                    from: -bar.width
                    to: progress.width
                    duration: 1200
                }
            }
        }
    }
    Gap { size: 8; visible: wizard.busy }

    // Source step.
    Column {
        objectName: "wizardSourceStep"
        visible: wizard.step === "source"
        width: parent.width
        spacing: 0
        Title { text: "Choose your source"; large: true }
        Gap { size: 8 }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Connect your repository, then review its detected configuration."
            color: Theme.color.onSurfaceVariant
            font.pixelSize: 15
        }
        Gap { size: 24 }
        ResponsiveCards {
            width: parent.width
            minWidth: 280
            maxColumns: 2
            Field { key: "name"; label: "Application name" }
            Field { key: "branch"; label: "Branch" }
        }
        Gap {}
        Field { key: "repository"; label: "GitHub repository URL" }
        Gap {}
        KitButton {
            objectName: "wizardConnection"
            visible: wizard.rev >= 0 && wizardState.hasConnections
            kind: "outlined"
            iconName: "person"
            text: wizardState.githubConnectionId.length > 0 ? "Connected GitHub account" : "Public repository"
            enabled: !wizard.busy
            onClicked: wizard.pickConnection()
        }
        Gap { size: 12 }
        KitButton {
            objectName: "wizardAnalyze"
            text: "Analyze repository"
            iconName: "search"
            enabled: !wizard.busy
            onClicked: wizardState.analyze()
        }
        Gap { size: 16 }
        Column {
            objectName: "wizardManual"
            visible: wizard.rev >= 0 && wizardState.manualBlock
            width: parent.width
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Automatic detection could not prove a deployable application. A reviewed manual override must be re-analyzed by the server."
                color: Theme.color.onSurface
                font.pixelSize: 15
            }
            KitButton {
                objectName: "wizardManualRuntime"
                kind: "outlined"
                iconName: "settings"
                text: wizard.rev >= 0 && wizardState.text("runtimeCode").length > 0 ? wizardState.text("runtimeCode") : "Choose manual runtime"
                enabled: !wizard.busy
                onClicked: wizard.pickRuntime(false)
            }
            Field { key: "framework"; label: "Framework (optional)"; objectName: "wizardManualFramework" }
            Field { key: "overrideReason"; label: "Reason for manual deployment"; objectName: "wizardManualReason" }
            WizardCheck {
                objectName: "wizardRisk"
                text: "I understand the risk of overriding source classification"
                checked: wizard.rev >= 0 && wizardState.riskAccepted
                enabled: !wizard.busy
                onChangedByUser: (ticked) => wizardState.riskAccepted = ticked
            }
            KitButton {
                objectName: "wizardReanalyze"
                kind: "outlined"
                iconName: "refresh"
                text: "Re-analyze manual configuration"
                enabled: !wizard.busy
                onClicked: wizardState.analyzeManual()
            }
            Gap { size: 4 }
        }
        DataDetails {
            objectName: "wizardClassification"
            visible: wizard.rev >= 0 && wizardState.hasAnalysis
            width: parent.width
            data: wizard.rev >= 0 && wizardState.hasAnalysis ? wizardState.classificationView() : null
        }
        Repeater {
            model: wizardState.candidateCount
            delegate: AbstractButton {
                id: candidate
                required property int index
                readonly property var row: wizard.rev >= 0 ? wizardState.candidateRow(index) : ({})
                objectName: "wizardCandidate-" + index
                width: wizard.width
                height: 64
                enabled: !wizard.busy
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: row.title + ", " + row.subtitle
                Accessible.onPressAction: if (enabled) wizardState.choose(index)
                onClicked: wizardState.choose(index)
                background: Rectangle {
                    color: candidate.hovered ? Qt.rgba(Theme.color.onSurface.r, Theme.color.onSurface.g, Theme.color.onSurface.b, 0.04) : "transparent"
                    Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
                }
                contentItem: Item {
                    Column {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 64
                        spacing: 2
                        Text {
                            text: candidate.row.title
                            color: Theme.color.onSurface
                            opacity: candidate.enabled ? 1 : 0.6
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Text {
                            text: candidate.row.subtitle
                            color: Theme.color.onSurfaceVariant
                            font.pixelSize: 13
                        }
                    }
                    AppIcon {
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron-right"
                        size: 20
                        color: Theme.color.onSurfaceVariant
                    }
                }
            }
        }
    }

    // Configure step.
    Column {
        objectName: "wizardConfigureStep"
        visible: wizard.step === "configure"
        width: parent.width
        spacing: 0
        Title { text: "Configure your application"; large: true }
        Gap { size: 16 }
        KitButton {
            objectName: "wizardRuntime"
            kind: "outlined"
            iconName: "settings"
            text: wizard.rev >= 0 && wizardState.text("runtimeCode").length > 0 ? wizardState.text("runtimeCode") : "Select runtime"
            enabled: !wizard.busy
            onClicked: wizard.pickRuntime(true)
        }
        Gap { size: 16 }
        ResponsiveCards {
            width: parent.width
            minWidth: 280
            maxColumns: 2
            Field { key: "framework"; label: "Framework" }
            Field { key: "port"; label: "Application port"; numeric: true }
            Field { key: "baseDirectory"; label: "Base directory" }
            Field { key: "publishDirectory"; label: "Publish directory" }
        }
        Gap { size: 20 }
        Title { text: "Commands" }
        Gap { size: 16 }
        Field { key: "installCommand"; label: Kit.readable("installCommand") }
        Gap {}
        Field { key: "buildCommand"; label: Kit.readable("buildCommand") }
        Gap {}
        Field { key: "startCommand"; label: Kit.readable("startCommand") }
        Gap {}
        Field { key: "overrideReason"; label: "Reason for changing detected configuration" }
        Gap { size: 28 }
        Title { text: "Environment" }
        Gap { size: 16 }
        Repeater {
            model: wizardState.environmentCount
            delegate: Column {
                id: envRow
                required property int index
                readonly property var row: wizard.rev >= 0 ? wizardState.environmentRow(index) : ({})
                width: wizard.width
                spacing: 4
                KitTextField {
                    objectName: "wizardEnv-" + envRow.row.key
                    width: parent.width
                    label: envRow.row.label
                    obscure: envRow.row.secret
                    message: envRow.row.missing ? "Required value left empty." : ""
                    text: wizard.rev >= 0 ? envRow.row.value : ""
                    enabled: !wizard.busy
                    onEdited: (t) => wizardState.setEnvironmentValue(envRow.index, t)
                }
                WizardCheck {
                    objectName: "wizardEnvAck-" + envRow.row.key
                    visible: envRow.row.build
                    text: "Allow this value in the build environment"
                    checked: envRow.row.ack
                    enabled: !wizard.busy
                    onChangedByUser: (ticked) => wizardState.setEnvironmentAck(envRow.index, ticked)
                }
                Gap {}
            }
        }
        KitButton {
            objectName: "wizardAddVariable"
            kind: "text"
            iconName: "add"
            text: "Add environment variable"
            enabled: !wizard.busy
            onClicked: wizard.addVariable()
        }
        Foot { label: "Ridirament stages"; next: "stages"; objectName: "wizardToStages" }
    }

    // Stages step.
    Column {
        objectName: "wizardStagesStep"
        visible: wizard.step === "stages"
        width: parent.width
        spacing: 0
        Title { text: "Ridirament stages"; large: true }
        Gap { size: 16 }
        Row {
            objectName: "wizardMethod"
            spacing: 0
            Repeater {
                model: [{ value: "branch_based", label: "Branches" }, { value: "manual_promotion", label: "Promotion" }]
                delegate: KitButton {
                    required property var modelData
                    objectName: "wizardMethod-" + modelData.value
                    readonly property bool chosen: wizard.rev >= 0 && wizardState.deploymentMethod === modelData.value
                    kind: chosen ? "filled" : "outlined"
                    iconName: chosen ? "check" : ""
                    text: modelData.label
                    enabled: !wizard.busy
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: chosen
                    onClicked: wizardState.deploymentMethod = modelData.value
                }
            }
        }
        Gap { size: 12 }
        Repeater {
            model: wizardState.stageCount
            delegate: Column {
                id: stageRow
                required property int index
                readonly property var row: wizard.rev >= 0 ? wizardState.stageRow(index) : ({})
                width: wizard.width
                spacing: 8
                WizardCheck {
                    objectName: "wizardStage-" + stageRow.row.id
                    text: stageRow.row.name
                    checked: stageRow.row.enabled
                    enabled: !wizard.busy
                    onChangedByUser: (ticked) => wizardState.setStageEnabled(stageRow.row.id, ticked)
                }
                Column {
                    visible: stageRow.row.enabled
                    width: parent.width
                    leftPadding: 28
                    spacing: 8
                    KitTextField {
                        objectName: "wizardStageBranch-" + stageRow.row.id
                        width: parent.width - 28
                        label: "Stage branch"
                        text: stageRow.row.branch
                        enabled: !wizard.busy
                        onEdited: (t) => wizardState.setStageBranch(stageRow.row.id, t)
                    }
                    KitButton {
                        objectName: "wizardStageConfigure-" + stageRow.row.id
                        kind: "outlined"
                        iconName: "settings"
                        text: "Stage commands, domains, database and storage"
                        enabled: !wizard.busy
                        onClicked: wizard.configureStage(stageRow.row)
                    }
                    WizardSwitch {
                        objectName: "wizardStageAuto-" + stageRow.row.id
                        width: parent.width - 28
                        text: "Automatic deployments"
                        checked: stageRow.row.auto
                        enabled: !wizard.busy
                        onChangedByUser: (on) => wizardState.setStageAuto(stageRow.row.id, on)
                    }
                }
                Gap { size: 4 }
            }
        }
        Foot { label: "Review deployment"; next: "review"; objectName: "wizardToReview" }
    }

    // Review step.
    Column {
        objectName: "wizardReviewStep"
        visible: wizard.step === "review"
        width: parent.width
        spacing: 0
        Title { text: "Review your deployment"; large: true }
        Gap { size: 16 }
        ResourceDetails {
            objectName: "wizardReview"
            width: parent.width
            node: wizard.rev >= 0 && wizard.step === "review" ? wizardState.reviewNode() : ({ kind: "none", text: "" })
        }
        Gap { size: 12 }
        WizardCheck {
            objectName: "wizardReviewed"
            text: "I reviewed the source, environment values and deployment stages."
            checked: wizard.rev >= 0 && wizardState.reviewed
            enabled: !wizard.busy
            onChangedByUser: (ticked) => wizardState.reviewed = ticked
        }
        Gap { size: 16 }
        KitButton {
            objectName: "wizardCreate"
            text: "Create and deploy"
            iconName: "rocket"
            enabled: !wizard.busy
            // The press itself refuses while busy too: the request has no idempotency key.
            onClicked: wizardState.create()
        }
    }

    component Foot: Column {
        property string label
        property string next
        width: parent ? parent.width : 300
        Gap { size: 24 }
        Rectangle { width: parent.width; height: 1; color: Theme.color.outlineVariant }
        Gap { size: 16 }
        Item {
            width: parent.width
            height: button.implicitHeight
            KitButton {
                id: button
                objectName: parent.parent.objectName + "Button"
                anchors.right: parent.right
                text: parent.parent.label
                iconName: "chevron-right"
                enabled: !wizard.busy
                onClicked: wizard.go(parent.parent.next)
            }
        }
    }

    Component {
        id: stageFormSheet
        ApplicationStageForm {}
    }
}
