/*
 * Walks the plans in list order and awaits each due run before looking at the next, so runs never
 * overlap within a batch. A stop or missing credentials ends the loop, and a plan that is not due
 * is skipped without a settled callback.
 */
#include "core/backup/backup_batch.h"

#include "core/backup/backup_engine.h"

#include <QDateTime>

namespace cr {

QCoro::Task<int> runDueBackupBatch(std::function<bool()> stop,
                                   std::function<std::shared_ptr<const SessionCredentials>()> credentials,
                                   QList<BackupPlan> plans, std::function<QCoro::Task<void>(BackupPlan)> run,
                                   BackupBatchOptions options) {
    int failed = 0;
    for (const BackupPlan& plan : plans) {
        if (stop())
            break;
        const auto current = credentials();
        if (!current)
            break;
        const std::int64_t now = options.now ? options.now() : QDateTime::currentMSecsSinceEpoch();
        if (!backupDue(plan, *current, now))
            continue;
        try {
            // Held in a named local so that the task outlives the suspension; a throw from
            // starting or awaiting it counts as one failure.
            auto running = run(plan);
            co_await running;
        } catch (...) {
            // The engine has recorded the failure on the plan.
            ++failed;
        }
        if (options.onPlanSettled)
            options.onPlanSettled();
    }
    co_return failed;
}

} // namespace cr
