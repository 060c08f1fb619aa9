/*
 * Reads the arguments in one pass from left to right; a flag once set stays set, and unknown
 * arguments that begin with "--" are skipped.
 */
#include "core/launch_flags.h"

namespace cr {

LaunchFlags parseLaunchFlags(const QStringList& args) {
    LaunchFlags flags;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == flag::backupWorker || a == flag::backupWorkerCheck) {
            flags.worker = true;
            flags.workerCheck = flags.workerCheck || a == flag::backupWorkerCheck;
        } else if (a == flag::mailWindow) {
            // Only the first --mail-window supplies the link; as the last argument it sets the
            // flag alone.
            if (!flags.mailWindow && i + 1 < args.size())
                flags.mailWindowLink = args.at(i + 1);
            flags.mailWindow = true;
        } else if (flags.startLink.isEmpty() && !a.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            flags.startLink = a;
        }
    }
    return flags;
}

} // namespace cr
