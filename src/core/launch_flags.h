#pragma once

// The program's command line, read in this one place by the host and by the module's entry: whole,
// case-sensitive arguments only.

#include <QString>
#include <QStringList>

#include <optional>

namespace cr {

namespace flag {
inline const QString backupWorker = QStringLiteral("--backup-worker");
inline const QString backupWorkerCheck = QStringLiteral("--backup-worker-check");
inline const QString mailWindow = QStringLiteral("--mail-window");
} // namespace flag

struct LaunchFlags {
    bool worker = false;      // --backup-worker or --backup-worker-check
    bool workerCheck = false; // --backup-worker-check
    bool mailWindow = false;  // --mail-window
    // The argument after the first --mail-window, when there is one (the module checks it).
    std::optional<QString> mailWindowLink;
    // The first argument that is not a flag: the link a plain start hands to a running instance.
    QString startLink;

    bool plainStart() const { return !worker && !mailWindow; }
};

LaunchFlags parseLaunchFlags(const QStringList& args);

} // namespace cr
