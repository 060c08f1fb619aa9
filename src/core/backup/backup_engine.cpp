/*
 * Decides whether a plan may run now, refusing at the first test that fails.
 */
#include "core/backup/backup_engine.h"

namespace cr {

bool backupDue(const BackupPlan& plan, const SessionCredentials& credentials, std::int64_t nowMs) {
    if (!plan.enabled)
        return false;
    if (plan.userId != credentials.userId || plan.server != credentials.server)
        return false;
    const BackupSchedule schedule = plan.effectiveSchedule();
    if (!schedule.valid())
        return false;
    if (plan.lastRun != 0 && nowMs < schedule.next(plan.lastRun))
        return false;
    // Only an attempt later than the last run holds the plan back: 600000 ms after it the plan
    // waits, at 900000 ms it may run.
    if (plan.lastAttempt > plan.lastRun && nowMs - plan.lastAttempt < backupRetryBackoffMs)
        return false;
    return true;
}

} // namespace cr
