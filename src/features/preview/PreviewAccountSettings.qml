import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Navigation
import CorvaneRidira.Kit
import CorvaneRidira.Preview

// The preview settings: theme, sample preferences, the interface state of the other preview pages
// and the product's note.
PageContent {
    id: settings
    objectName: "previewSettings"
    required property Item host
    required property PreviewAccountState account
    title: "Settings"
    pairCards: false
    maxWidth: 1280

    // One column of sections: the page lays out its direct children once.
    Column {
        id: sections

        SectionCard {
            width: sections.width
            title: "Appearance"
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: [["System", "system"], ["Light", "light"], ["Dark", "dark"]]
                    delegate: PreviewResourceChip {
                        required property var modelData
                        objectName: "theme-" + modelData[1]
                        text: modelData[0]
                        selected: settings.account.theme === modelData[1]
                        onClicked: settings.account.setTheme(modelData[1])
                    }
                }
            }
        }

        SectionCard {
            width: sections.width
            title: "Preferences"
            PreviewAccountSwitch {
                objectName: "notificationsSwitch"
                width: parent.width
                title: "Notifications"
                subtitle: "Mail and deployment updates"
                on: settings.account.notificationsOn
                onToggledTo: (on) => settings.account.setNotificationsOn(on)
            }
            PreviewAccountSwitch {
                objectName: "remoteImagesSwitch"
                width: parent.width
                title: "Load remote mail images"
                subtitle: "Blocked by default for privacy"
                on: settings.account.remoteImages
                onToggledTo: (on) => settings.account.setRemoteImages(on)
            }
            PreviewResourceRow {
                objectName: "languageRow"
                width: parent.width
                title: "Language"
                subtitle: settings.account.language
                tappable: true
                onClicked: language.trigger()
                AppIcon {
                    name: "chevron-right"
                    size: 22
                    color: Theme.color.onSurfaceVariant
                }
            }
            PreviewResourceRow {
                objectName: "cacheRow"
                width: parent.width
                title: "Local cache"
                subtitle: settings.account.cache
                KitButton {
                    kind: "text"
                    text: "Clear"
                    onClicked: clearCache.trigger()
                }
            }
            OverlayAction {
                id: language
                label: "Language"
                handler: function () {
                    var account = settings.account
                    return SearchableSelect.show(settings.host,
                                                 [SearchableSelect.option("English", { subtitle: "Available in this preview" })],
                                                 "Language", { selected: [account.language] }).then(function (ids) {
                        if (ids && ids.length > 0)
                            account.setLanguage(ids[0])
                    })
                }
            }
            OverlayAction {
                id: clearCache
                label: "Clear cache?"
                handler: function () {
                    var account = settings.account
                    return KitSheets.confirmAction(settings.host, "Clear cache?", "Reset the sample cache usage?",
                                                   { action: "Clear" }).then(function (yes) {
                        if (yes)
                            account.clearCache()
                    })
                }
            }
        }

        SectionCard {
            width: sections.width
            title: "Preview states"
            PreviewResourceRow {
                objectName: "previewStatesRow"
                width: parent.width
                title: "Try interface states"
                subtitle: settings.account.previewState
                tappable: true
                onClicked: interfaceState.trigger()
                AppIcon {
                    name: "expand-more"
                    size: 22
                    color: Theme.color.onSurfaceVariant
                }
            }
            OverlayAction {
                id: interfaceState
                label: "Interface state preview"
                handler: function () {
                    var account = settings.account
                    return SearchableSelect.show(settings.host, SearchableSelect.fromTexts(account.previewStates()),
                                                 "Interface state preview").then(function (ids) {
                        if (ids && ids.length > 0)
                            account.setPreviewState(ids[0])
                    })
                }
            }
        }

        SectionCard {
            width: sections.width
            title: "About"
            BrandLogo {
                width: 150
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Corvane Ridira - UI preview 0.1.0\nNo backend connections. Device backup is deferred."
                color: Theme.color.onSurfaceVariant
                font.pixelSize: 14
            }
        }
    }
}
