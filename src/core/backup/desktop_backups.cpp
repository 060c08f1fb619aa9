#include "core/backup/desktop_backups.h"

#include "core/preferences.h"

#include <stdexcept>

namespace cr {

QCoro::Task<void> DesktopBackups::refreshIfEnabled() {
    if (!Preferences::shared().boolValue(QString::fromLatin1(preferenceKey), false))
        co_return;
    // Installing the task comes with the closed-app backups; until then an enabled switch cannot be
    // honoured, and saying so is better than pretending.
    throw std::runtime_error("closed-app backup task is not available in this build");
}

} // namespace cr
