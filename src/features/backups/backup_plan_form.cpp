/*
 * Holds the inputs of one backup plan as text, checks them and writes the plan into the backup
 * store. submit() turns the text into a BackupPlan and awaits store(), which confirms that the
 * account is still the one the form was opened for, enrols the device for the plan's space and
 * then edits the stored list inside the store's exclusive section. The session generation read in
 * the constructor is what that account check compares against. Failures reach submit() as
 * exceptions and end up in errorText_.
 */
#include "features/backups/backup_plan_form.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/backup/backup_providers.h"

#include <QUuid>

namespace cr {

namespace {
const QStringList unitWords = {QStringLiteral("minutes"), QStringLiteral("hours"), QStringLiteral("days"),
                               QStringLiteral("weeks"), QStringLiteral("months")};

// A whole number, or none.
std::optional<qint64> wholeNumber(const QString& text) {
    // Empty text, a fraction or a number past 64 bits gives none, so "" and "2.5" stay distinct
    // from a real 0, while " 12 " gives 12.
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}
} // namespace

BackupPlanFormState::BackupPlanFormState(ProviderScope* scope, Target target, QObject* parent)
    : QObject(parent), scope_(scope), target_(std::move(target)) {
    // Without a scope the value stays -1; store() then stops at its own scope check before
    // comparing it.
    if (scope_)
        originEpoch_ = scope_->read(apiClientProvider).generation();
    if (target_.plan) {
        const BackupPlan& plan = *target_.plan;
        const BackupSchedule schedule = plan.effectiveSchedule();
        name_ = plan.name;
        mode_ = schedule.mode;
        every_ = QString::number(schedule.every);
        unit_ = schedule.unit;
        keep_ = QString::number(plan.keepSnapshots);
        excludes_ = plan.excludes.join(QLatin1Char(','));
    } else {
        name_ = QStringLiteral("My folder");
        mode_ = QStringLiteral("interval");
        every_ = QStringLiteral("1");
        unit_ = QStringLiteral("hours");
        keep_ = QStringLiteral("0");
        excludes_ = defaultExcludes().join(QLatin1Char(','));
    }
}

QStringList BackupPlanFormState::defaultExcludes() {
    return {QStringLiteral(".git"), QStringLiteral("node_modules"), QStringLiteral(".gradle"),
            QStringLiteral("build")};
}

QStringList BackupPlanFormState::parseExcludes(const QString& text) {
    QStringList out;
    // ".git, ,build," gives ".git" and "build"; a name entered twice is kept twice.
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

QStringList BackupPlanFormState::units() const { return unitWords; }

void BackupPlanFormState::setName(const QString& v) {
    if (v != name_)
        name_ = v, Q_EMIT changed();
}
void BackupPlanFormState::setMode(const QString& v) {
    // Mode and unit refuse changes while a save runs. The text inputs still take them, but
    // submit() has built its plan by then, so a late edit stays out of that save.
    if (saving_ || v == mode_)
        return;
    mode_ = v;
    Q_EMIT changed();
}
void BackupPlanFormState::setEvery(const QString& v) {
    if (v != every_)
        every_ = v, Q_EMIT changed();
}
void BackupPlanFormState::setUnit(const QString& v) {
    if (saving_ || v == unit_)
        return;
    unit_ = v;
    Q_EMIT changed();
}
void BackupPlanFormState::setKeep(const QString& v) {
    if (v != keep_)
        keep_ = v, Q_EMIT changed();
}
void BackupPlanFormState::setExcludes(const QString& v) {
    if (v != excludes_)
        excludes_ = v, Q_EMIT changed();
}

QString BackupPlanFormState::saveLabel() const {
    if (saving_)
        return QStringLiteral("Saving...");
    return isNew() ? QStringLiteral("Enable backup") : QStringLiteral("Save backup plan");
}

QCoro::Task<void> BackupPlanFormState::submit() {
    if (saving_)
        co_return;
    // The clamp comes before the narrowing to int: 4294967297 would otherwise wrap to 1 and look
    // like a good value, but becomes 100000. Text that is no number counts as 0.
    const BackupSchedule schedule{mode_, int(std::clamp<qint64>(wholeNumber(every_).value_or(0), -1, 100000)),
                                  unit_};
    const std::optional<qint64> keep = wholeNumber(keep_);
    const QString name = name_.trimmed();
    // Retention of 0 and 1000 passes, 1001 or unreadable text does not. A rejected form returns
    // before saving_ is set, so it can be corrected and submitted again.
    if (name.isEmpty() || !schedule.valid() || !keep || *keep < 0 || *keep > 1000) {
        errorText_ = invalidText;
        Q_EMIT changed();
        co_return;
    }
    BackupPlan plan;
    // An edited plan keeps its id, by which store() finds it in the list; a new one gets a fresh
    // UUID.
    plan.id = target_.plan ? target_.plan->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    plan.name = name;
    plan.root = target_.folder;
    plan.server = target_.server;
    plan.userId = target_.userId;
    plan.workspace = target_.workspace;
    plan.spaceId = target_.spaceId;
    plan.enabled = true;
    plan.intervalMinutes = 60;
    plan.schedule = schedule;
    plan.keepSnapshots = *keep;
    plan.excludes = parseExcludes(excludes_);
    plan.status = backup_status::ready;

    // Set before the first wait, so a second submit() returns at once instead of storing a new
    // plan twice.
    saving_ = true;
    errorText_.clear();
    Q_EMIT changed();
    QPointer<BackupPlanFormState> self(this);
    std::optional<QString> failure;
    try {
        auto storing = store(plan);
        co_await storing;
    } catch (...) {
        failure = safeFailureText(std::current_exception());
    }
    // The sheet may have closed during the wait. The pointer is tested first because released_ can
    // be read only while the form exists.
    if (!self || released_)
        co_return;
    saving_ = false;
    if (failure)
        errorText_ = *failure;
    Q_EMIT changed();
    if (!failure)
        Q_EMIT saved();
}

QCoro::Task<void> BackupPlanFormState::store(BackupPlan plan) {
    if (!scope_)
        throw ApiFailure(accountChangedText, 0);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const auto credentials = client->credentials();
    // A changed generation also catches a sign-out followed by a sign-in of the same user, if the
    // client counts it as a new session; user and server are compared as well.
    if (client->generation() != originEpoch_ || !credentials || credentials->userId != target_.userId ||
        client->server() != target_.server)
        throw ApiFailure(accountChangedText, 0);
    // The scope outlives neither the page nor this form, but the store and device are kept for the
    // whole save even if it goes.
    QPointer<ProviderScope> scope = scope_;
    std::shared_ptr<BackupDevice> device = scope_->readShared(backupDeviceProvider);
    std::shared_ptr<BackupStateStore> store = scope_->readShared(backupStoreProvider);
    auto enrolling = device->enroll(*client, plan.spaceId);
    co_await enrolling;
    // Enrolling can change the device's binding, so its watchers have to read it again, even if
    // the save below fails.
    if (scope)
        scope->invalidate(backupDeviceBindingProvider);

    const bool isNewPlan = isNew();
    // Loading, changing and saving form one exclusive section, so the list written back is based
    // on the one just read. The captures are copies and do not depend on the form.
    std::function<QCoro::Task<void>()> section = [store, plan, isNewPlan]() -> QCoro::Task<void> {
        QList<BackupPlan> plans = co_await store->load();
        if (isNewPlan) {
            plans.append(plan);
        } else {
            qsizetype found = -1;
            for (qsizetype i = 0; i < plans.size(); ++i)
                if (plans[i].id == plan.id) {
                    found = i;
                    break;
                }
            // A plan deleted while the form was open is not added again: the exception leaves the
            // section before anything is saved.
            if (found < 0)
                throw ApiFailure(planGoneText, 0);
            // Only the form's settings change; whatever a run stored meanwhile stays.
            OrderedJson json = plans[found].toJson();
            json["name"] = plan.name.toStdString();
            json["intervalMinutes"] = 60;
            json["schedule"] = plan.schedule->toJson();
            json["keepSnapshots"] = plan.keepSnapshots;
            OrderedJson excludes = OrderedJson::array();
            for (const QString& e : plan.excludes)
                excludes.push_back(e.toStdString());
            json["excludes"] = excludes;
            plans[found] = BackupPlan::fromJson(json);
        }
        auto saving = store->save(plans);
        co_await saving;
    };
    co_await store->exclusive(std::move(section));
    if (scope)
        scope->invalidate(backupPlansProvider);
}

} // namespace cr
