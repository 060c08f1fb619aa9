#pragma once

// The one loop that runs due plans: the in-app scheduler and the closed-app worker both use it.

#include "core/backup/backup_plan.h"
#include "core/session/session_credentials.h"

#include <QCoroTask>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>

namespace cr {

struct BackupBatchOptions {
    // Called after every due plan, whether its run succeeded or failed.
    std::function<void()> onPlanSettled = {};
    // Milliseconds since the epoch for the due test; the wall clock when unset.
    std::function<std::int64_t()> now = {};
};

// Runs the due plans one after another, in list order. The stop test and the credentials are asked
// again before every plan, so a sign-out stops the batch and another account makes the rest not due.
// A failed run never stops the batch. Result: the number of due plans whose run failed.
QCoro::Task<int> runDueBackupBatch(std::function<bool()> stop,
                                   std::function<std::shared_ptr<const SessionCredentials>()> credentials,
                                   QList<BackupPlan> plans, std::function<QCoro::Task<void>(BackupPlan)> run,
                                   BackupBatchOptions options = {});

} // namespace cr
