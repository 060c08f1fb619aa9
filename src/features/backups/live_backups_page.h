#pragma once

// The live backups page: the plans of the signed-in user in the active workspace, one action at a
// time (add, settings, pause and resume, back up now, restore), the device binding that decides
// whether folders may be managed here, and the address-kept sheets of the form and the picker.

#include "core/backup/backup_providers.h"
#include "navigation/overlay_links.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QVariantList>

#include <functional>
#include <optional>

namespace cr {

class BackupPlanFormState;
class RestoreSnapshotPickerState;

// One sheet the page opens: body "form" (state is a BackupPlanFormState), "picker" (state is a
// RestoreSnapshotPickerState) or "empty" (no snapshots; no state).
struct BackupSheetRequest {
    QString title;
    QString linkId;
    PanelArgs args;
    QString body;
    QObject* state = nullptr;
};
// Shows the sheet and completes when it has closed. The page's own opens it through AppBottomSheet;
// tests hand in theirs.
using BackupSheet = std::function<QCoro::Task<void>(BackupSheetRequest)>;

class LiveBackupsPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The item that the page's sheets are opened from.
    Q_PROPERTY(QObject* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool restoring READ restoring NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool bindingLoading READ bindingLoading NOTIFY changed)
    Q_PROPERTY(QString bindingError READ bindingError NOTIFY changed)
    Q_PROPERTY(bool managementAllowed READ managementAllowed NOTIFY changed)
    Q_PROPERTY(QString otherWorkspaceText READ otherWorkspaceText NOTIFY changed)
    Q_PROPERTY(bool plansLoading READ plansLoading NOTIFY changed)
    Q_PROPERTY(QString plansError READ plansError NOTIFY changed)
    // [{id, name, root, schedule, status, error, enabled}] of the plans in scope.
    Q_PROPERTY(QVariantList plans READ plansJs NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
public:
    static inline const QString otherDeviceWorkspaceText =
        QStringLiteral("Switch to the workspace used by this device to manage its backup folders.");

    explicit LiveBackupsPageState(QObject* parent = nullptr);
    ~LiveBackupsPageState() override;

    // The scope whose client, session, store and engine the page uses; the engine's root scope
    // when none is set (tests set theirs).
    void setScope(ProviderScope* scope);
    void setSheet(BackupSheet sheet) { sheet_ = std::move(sheet); }

    void classBegin() override;
    void componentComplete() override;

    QObject* view() const { return view_; }
    void setView(QObject* view);
    bool hasWorkspace() const { return !workspace().isEmpty(); }
    bool busy() const { return busy_; }
    bool restoring() const { return restoring_; }
    QString error() const { return error_.value_or(QString()); }
    bool bindingLoading() const;
    QString bindingError() const;
    bool managementAllowed() const;
    QString otherWorkspaceText() const;
    bool plansLoading() const;
    QString plansError() const;
    QVariantList plansJs() const;
    QString emptyText() const;

    QString workspace() const;
    QList<BackupPlan> plansInScope() const;
    bool inScope(const BackupPlan& plan) const;

    // The controls; each goes through perform, so a press while an action runs is ignored.
    Q_INVOKABLE void addFolder() { perform(configureAction(std::nullopt)); }
    Q_INVOKABLE void restoreDevice() { perform(restoreAction(std::nullopt)); }
    Q_INVOKABLE void settings(const QString& planId);
    Q_INVOKABLE void toggle(const QString& planId);
    Q_INVOKABLE void backUp(const QString& planId);
    Q_INVOKABLE void restorePlan(const QString& planId);
    // The restore handlers of "backup-add", "backup-edit" and "backup-restore".
    Q_INVOKABLE void openLink(const QString& linkId, const QVariantMap& args);

    using Action = std::function<QCoro::Task<void>()>;
    // Runs action unless one runs; the error line shows its failure; both backup providers reload.
    QCoro::Task<void> perform(Action action);
    Action configureAction(std::optional<BackupPlan> plan);
    Action restoreAction(std::optional<BackupPlan> plan);
    Action toggleAction(BackupPlan plan);
    Action backUpAction(BackupPlan plan);
    QCoro::Task<void> handleLink(QString linkId, PanelArgs args);
    // The restore of one snapshot row into a folder the user picks; false when none was picked or
    // a restore runs already.
    QCoro::Task<bool> restoreSnapshot(std::optional<BackupPlan> plan, QString spaceId, OrderedJson row,
                                      std::function<void(BackupProgress)> progress);

Q_SIGNALS:
    void changed();
    void viewChanged();

private:
    ProviderScope* scope() const { return scope_; }
    void follow();
    void followBinding();
    void followPlans();
    std::optional<BackupPlan> planById(const QString& id) const;
    BackupFiles files() const;
    QCoro::Task<QString> space();
    QCoro::Task<void> configure(std::optional<BackupPlan> plan);
    QCoro::Task<void> restore(std::optional<BackupPlan> plan);
    QCoro::Task<void> openSheet(BackupSheetRequest request);
    void dropLink(const QString& linkId);

    QPointer<ProviderScope> scope_;
    QPointer<QObject> view_;
    BackupSheet sheet_;
    ProviderSubscription sessionWatch_;
    ProviderSubscription bindingWatch_;
    ProviderSubscription plansWatch_;
    QPointer<BackupDeviceBinding> binding_;
    QPointer<BackupPlansQuery> plans_;
    bool busy_ = false;
    bool restoring_ = false;
    std::optional<QString> error_;
    int sheetsOpened_ = 0;
    QSet<QString> handlingLinks_;
};

} // namespace cr
