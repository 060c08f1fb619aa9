#pragma once

// The app-wide view state that the router, the shell, the theme and the top bar read, and the sample
// data of preview mode. In live mode the session controller mirrors the account into it. Nothing of
// it is kept on disk.

#include "core/view_state/sample_data.h"
#include "core/view_state/theme_choice.h"
#include "core/providers.h"

#include <QObject>

#include <nlohmann/json.hpp>

#include <functional>

namespace cr {

struct ViewState {
    bool signedIn = false;
    bool notifications = true;
    bool remoteImages = false;
    QString workspace;
    QString name;
    QString email;
    QString phone;
    QString mailbox;
    QString language;
    QString cache;
    ThemeChoice theme = ThemeChoice::System;
    QStringList sessions;
    QStringList connected;
    WorkspaceDataMap data;

    struct Changes {
        std::optional<bool> signedIn{};
        std::optional<bool> notifications{};
        std::optional<bool> remoteImages{};
        std::optional<QString> workspace{};
        std::optional<QString> name{};
        std::optional<QString> email{};
        std::optional<QString> phone{};
        std::optional<QString> mailbox{};
        std::optional<QString> language{};
        std::optional<QString> cache{};
        std::optional<ThemeChoice> theme{};
        std::optional<QStringList> sessions{};
        std::optional<QStringList> connected{};
        std::optional<WorkspaceDataMap> data{};
    };
    ViewState copyWith(const Changes& c) const;
    // The data of the current workspace; throws std::out_of_range when it is not a key of data.
    const WorkspaceData& current() const { return data.at(workspace); }
    bool operator==(const ViewState&) const = default;

    // Signed out, with the sample account and freshly seeded sample workspaces.
    static ViewState initial();
};

// What settings may change; signedIn, workspace, phone and data are not among them.
struct ViewStateSettings {
    std::optional<QString> cache{};
    std::optional<QStringList> connected{};
    std::optional<QString> email{};
    std::optional<QString> language{};
    std::optional<QString> mailbox{};
    std::optional<QString> name{};
    std::optional<bool> notifications{};
    std::optional<bool> remoteImages{};
    std::optional<QStringList> sessions{};
    std::optional<ThemeChoice> theme{};
};

class ViewStateStore : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit ViewStateStore(QObject* parent = nullptr);

    const ViewState& state() const { return state_; }
    int nextLocalId() const { return nextLocalId_; }
    int signOutCount() const { return signOutCount_; }

    const ViewState& login(const QString& phone);
    const ViewState& logout();
    void switchWorkspace(const QString& key);
    const ViewState& settings(const ViewStateSettings& s);
    // The live account: profile, the workspace list and the chosen workspace's publicId.
    const ViewState& liveIdentity(const Json& profile, const Json& workspaces, const QString& publicId);

    // "local-" followed by the next number; the numbers only grow, across sign-outs too.
    QString id();

    // Sample-data edits. The workspace must be a key of data (std::out_of_range otherwise).
    const ViewState& update(const QString& workspace,
                            const std::function<WorkspaceData(const WorkspaceData&)>& change);
    const ViewState& resource(const QString& workspace, const QString& id,
                              const std::function<ResourceItem(const ResourceItem&)>& change);
    const ViewState& addResource(const QString& workspace, const ResourceItem& item);
    const ViewState& deleteResource(const QString& workspace, const QString& id);
    const ViewState& file(const QString& workspace, const QString& id,
                          const std::function<FileItem(const FileItem&)>& change);
    const ViewState& addFile(const QString& workspace, const FileItem& item);
    const ViewState& copyFile(const QString& workspace, const FileItem& item, const QString& targetFolder);
    const ViewState& deleteFile(const QString& workspace, const QString& id);
    const ViewState& mail(const QString& workspace, const QString& id,
                          const std::function<MailItem(const MailItem&)>& change);
    const ViewState& saveMail(const QString& workspace, const MailItem& item);
    const ViewState& notify(const QString& workspace, const QString& text);

Q_SIGNALS:
    // After every operation: the whole state was replaced.
    void changed();

private:
    const ViewState& replace(ViewState next);

    ViewState state_;
    int nextLocalId_ = 20;
    int signOutCount_ = 0;
};

// The one store of the root scope; watchers are told after every operation.
extern const Provider<ViewStateStore> viewStateProvider;

} // namespace cr
