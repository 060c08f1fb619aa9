#pragma once

#include "core/backup/backup_plan.h"

#include <QString>

#include <cstdint>

namespace cr {

// How long a failed or unfinished run holds a plan back before it is tried again.
inline constexpr std::int64_t backupRetryBackoffMs = 900000;

// Whether the plan should run at nowMs (milliseconds since the epoch, UTC) for the signed-in account
// of the given service origin and user id.
bool backupDue(const BackupPlan& plan, const QString& server, const QString& userId, std::int64_t nowMs);

// The same for the signed-in credentials (anything with the text fields server and userId).
template <class Credentials>
bool backupDue(const BackupPlan& plan, const Credentials& credentials, std::int64_t nowMs) {
    return backupDue(plan, credentials.server, credentials.userId, nowMs);
}

} // namespace cr
