#pragma once

// Plans put into and read back from the plan store the way the program does it: inside the store's
// exclusive section.

#include "core/backup/backup_store_io.h"
#include "test_support.h"

#include <functional>
#include <stdexcept>

inline void storePlan(cr::LocalBackupStore& store, const cr::BackupPlan& plan) {
    std::function<QCoro::Task<void>()> section = [&store, plan]() -> QCoro::Task<void> {
        auto loading = store.load();
        QList<cr::BackupPlan> plans = co_await loading;
        plans.append(plan);
        auto saving = store.save(plans);
        co_await saving;
    };
    crtest::wait(store.exclusive(std::move(section)));
}

inline cr::BackupPlan storedPlan(cr::LocalBackupStore& store, const QString& id) {
    for (const cr::BackupPlan& p : crtest::wait(store.load()))
        if (p.id == id)
            return p;
    throw std::runtime_error("plan not stored");
}
