#pragma once

// The app-wide view state that the router, the shell, the theme and the top bar read, and the sample
// data of preview mode. In live mode the session controller mirrors the account into it. Nothing of
// it is kept on disk.

#include "core/demo/demo_data.h"
#include "core/demo/theme_choice.h"
#include "core/providers.h"

#include <QObject>

#include <nlohmann/json.hpp>

#include <functional>

namespace cr {

struct DemoState {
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
    DemoState copyWith(const Changes& c) const;
    // The data of the current workspace; throws std::out_of_range when it is not a key of data.
    const WorkspaceData& current() const { return data.at(workspace); }
    bool operator==(const DemoState&) const = default;

    // Signed out, with the sample account and freshly seeded sample workspaces.
    static DemoState initial();
};

// What settings may change; signedIn, workspace, phone and data are not among them.
struct DemoSettings {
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

class DemoStore : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit DemoStore(QObject* parent = nullptr);

    const DemoState& state() const { return state_; }
    int nextLocalId() const { return nextLocalId_; }
    int signOutCount() const { return signOutCount_; }

    const DemoState& login(const QString& phone);
    const DemoState& logout();
    void switchWorkspace(const QString& key);
    const DemoState& settings(const DemoSettings& s);
    // The live account: profile, the workspace list and the chosen workspace's publicId.
    const DemoState& liveIdentity(const Json& profile, const Json& workspaces, const QString& publicId);

    // "local-" followed by the next number; the numbers only grow, across sign-outs too.
    QString id();

    // Sample-data edits. The workspace must be a key of data (std::out_of_range otherwise).
    const DemoState& update(const QString& workspace,
                            const std::function<WorkspaceData(const WorkspaceData&)>& change);
    const DemoState& resource(const QString& workspace, const QString& id,
                              const std::function<ResourceItem(const ResourceItem&)>& change);
    const DemoState& addResource(const QString& workspace, const ResourceItem& item);
    const DemoState& deleteResource(const QString& workspace, const QString& id);
    const DemoState& file(const QString& workspace, const QString& id,
                          const std::function<FileItem(const FileItem&)>& change);
    const DemoState& addFile(const QString& workspace, const FileItem& item);
    const DemoState& copyFile(const QString& workspace, const FileItem& item, const QString& targetFolder);
    const DemoState& deleteFile(const QString& workspace, const QString& id);
    const DemoState& mail(const QString& workspace, const QString& id,
                          const std::function<MailItem(const MailItem&)>& change);
    const DemoState& saveMail(const QString& workspace, const MailItem& item);
    const DemoState& notify(const QString& workspace, const QString& text);

Q_SIGNALS:
    // After every operation: the whole state was replaced.
    void changed();

private:
    const DemoState& replace(DemoState next);

    DemoState state_;
    int nextLocalId_ = 20;
    int signOutCount_ = 0;
};

// The one store of the root scope; watchers are told after every operation.
extern const Provider<DemoStore> demoProvider;

} // namespace cr
