#pragma once

// The folder manager's state: a copy of the mailbox's folders in the order being edited, the set
// shown as primary, the workspace-default choice, the new folder's name and parent, and what was
// last saved, so that closing the sheet with unsaved work asks first.

#include "core/providers.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

struct MailFolderManagerStart {
    using Json = nlohmann::ordered_json;
    QString base;
    bool canArrange = false;
    // The folders in the page's display order.
    Json folders = Json::array();
    // The reply's folderLayout, or null.
    Json folderLayout;
};

class MailFolderManagerState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The mail page the sheet was opened from; the state starts from its latest reply.
    Q_PROPERTY(QObject* pageState READ pageState WRITE setPageState NOTIFY changed)
    // Rows: id, name, subtitle, nested, primary.
    Q_PROPERTY(QVariantList folders READ folderRows NOTIFY changed)
    Q_PROPERTY(bool canArrange READ canArrange NOTIFY changed)
    Q_PROPERTY(bool hasLayout READ hasLayout NOTIFY changed)
    Q_PROPERTY(bool canSetDefault READ canSetDefault NOTIFY changed)
    Q_PROPERTY(bool workspaceDefault READ workspaceDefault WRITE setWorkspaceDefault NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString parentId READ parentId NOTIFY changed)
    Q_PROPERTY(QString parentLabel READ parentLabel NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool layoutDirty READ layoutDirty NOTIFY changed)
    Q_PROPERTY(bool pendingFolder READ pendingFolder NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;
    static constexpr int maxNameLength = 100;

    explicit MailFolderManagerState(QObject* parent = nullptr);

    // Tests make the state without QML.
    void setScope(ProviderScope* scope) { scope_ = scope; }
    void classBegin() override {}
    void componentComplete() override;
    void start(const MailFolderManagerStart& start);

    QObject* pageState() const { return pageState_; }
    void setPageState(QObject* page);
    QVariantList folderRows() const;
    const Json& folders() const { return folders_; }
    QStringList primaryOrder() const { return primary_; }
    bool canArrange() const { return canArrange_; }
    bool hasLayout() const { return layout_.is_object(); }
    bool canSetDefault() const;
    bool workspaceDefault() const { return workspaceDefault_; }
    void setWorkspaceDefault(bool value);
    QString name() const { return name_; }
    void setName(const QString& name);
    QString parentId() const;
    QString parentLabel() const;
    bool saving() const { return saving_; }
    QString error() const { return error_; }
    bool layoutDirty() const;
    bool pendingFolder() const { return !name_.isEmpty() || parent_.has_value(); }
    bool confirming() const { return confirming_; }
    bool discardConfirmed() const { return discardConfirmed_; }
    QString saveLabel() const;

    // The commands' bodies.
    static Json saveBody(const Json& folders, bool hasLayout, bool workspaceDefault, const QStringList& primary);
    static Json createBody(const QString& key, const QString& name, const std::optional<Json>& parentId);
    // A drop in the gap before row `gap` (0 .. count) of a row from `from`: its new index, or -1 when
    // it stays where it is.
    static int dropIndex(int from, int gap);

    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE void drop(int from, int gap);
    Q_INVOKABLE void togglePrimary(const QString& id);
    // The parent picker's answer; empty: the top level.
    Q_INVOKABLE void setParentFolder(const QString& id);
    // The parent picker's options: "Top level", then every folder by its path.
    Q_INVOKABLE QVariantList parentOptions() const;

    // confirmDismiss in two halves around the question the view shows: "refuse", "allow" or "ask".
    Q_INVOKABLE QString dismissStep();
    Q_INVOKABLE bool answerDismiss(bool discard);
    // The question could not be shown.
    Q_INVOKABLE void dismissFailed();

    Q_INVOKABLE void runCreate() { create(); }
    Q_INVOKABLE void runSave() { save(); }
    // After confirmDismiss allowed it.
    Q_INVOKABLE void runReset() { resetLayout(); }

    QCoro::Task<void> create();
    QCoro::Task<void> save();
    QCoro::Task<void> resetLayout();

Q_SIGNALS:
    void changed();
    // The sheet closes (a save or a reset succeeded).
    void closeRequested();

private:
    ProviderScope* scope() const;
    QString pathOf(const Json& folder) const;
    QCoro::Task<bool> send(Json body, Json* folderId);

    QPointer<ProviderScope> scope_;
    QPointer<QObject> pageState_;
    bool started_ = false;
    QString base_;
    bool canArrange_ = false;
    Json layout_;
    Json folders_ = Json::array();
    QStringList primary_;
    bool workspaceDefault_ = false;
    std::optional<Json> parent_;
    QString name_;
    bool saving_ = false;
    QString error_;
    QStringList savedOrder_;
    QSet<QString> savedPrimary_;
    bool savedDefault_ = false;
    bool discardConfirmed_ = false;
    bool confirming_ = false;
};

} // namespace cr
