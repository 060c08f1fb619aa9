#pragma once

#include <QCoroTask>

namespace cr {

// The closed-app backup switch and its per-user scheduled task.
class DesktopBackups {
public:
    static inline const char* preferenceKey = "corvanedeploy.desktop-backups";
    // When the switch is on, registers the scheduled task again for the current program path.
    // A failure comes back as a thrown exception.
    QCoro::Task<void> refreshIfEnabled();
};

} // namespace cr
