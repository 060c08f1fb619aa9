#pragma once

// The list of backup plans of this computer, shared by the interface and the closed-app worker. Every
// change of the list (and every backup run) happens inside exclusive(): this process's queue, then a
// blocking lock on backups/worker.lock that serialises all processes of the user.

#include "core/backup/backup_plan.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace cr {

class BackupStateStore {
public:
    virtual ~BackupStateStore() = default;

    // The stored plans; no lock is taken (a save replaces the file whole, so a reader sees the old or
    // the new list).
    virtual QCoro::Task<QList<BackupPlan>> load() = 0;
    // Replaces the stored list. Call it only inside exclusive().
    virtual QCoro::Task<void> save(QList<BackupPlan> plans) = 0;
    // Runs action alone among all exclusive sections of every process and passes its failure on.
    // Not re-entrant: an action must not ask for another section of the store.
    virtual QCoro::Task<void> exclusiveVoid(std::function<QCoro::Task<void>()> action) = 0;

    // exclusive(action) for an action giving QCoro::Task<T>.
    template <class F> auto exclusive(F action) -> std::invoke_result_t<F&> {
        using T = typename std::invoke_result_t<F&>::value_type;
        // Named before the co_await: GCC 12 destroys lambda temporaries of a co_await expression twice.
        if constexpr (std::is_void_v<T>) {
            std::function<QCoro::Task<void>()> section = std::move(action);
            co_await exclusiveVoid(std::move(section));
        } else {
            std::optional<T> result;
            std::function<QCoro::Task<void>()> section =
                [&result, action = std::move(action)]() mutable -> QCoro::Task<void> {
                result.emplace(co_await action());
            };
            co_await exclusiveVoid(std::move(section));
            co_return std::move(*result);
        }
    }
};

class LocalBackupStore : public BackupStateStore {
public:
    QCoro::Task<QList<BackupPlan>> load() override;
    QCoro::Task<void> save(QList<BackupPlan> plans) override;
    QCoro::Task<void> exclusiveVoid(std::function<QCoro::Task<void>()> action) override;

    // The backups folder of the application-support directory, created when missing.
    static QString directory();
    static QString plansPath();
    static QString lockPath();

    // The file's bytes for a list: a JSON array of the plans without whitespace.
    static QByteArray encode(const QList<BackupPlan>& plans);
    // Throws for anything but an array of valid plans.
    static QList<BackupPlan> decode(const QByteArray& text);
};

} // namespace cr
