#pragma once

#include "core/backup/backup_plan.h"
#include "core/session/session_credentials.h"

#include <QString>

#include <cstdint>

namespace cr {

// How long a failed or unfinished run holds a plan back before it is tried again.
inline constexpr std::int64_t backupRetryBackoffMs = 900000;

// Whether the plan should run at nowMs (milliseconds since the epoch, UTC) for the signed-in account
// that the credentials describe.
bool backupDue(const BackupPlan& plan, const SessionCredentials& credentials, std::int64_t nowMs);

} // namespace cr
