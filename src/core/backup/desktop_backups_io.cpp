// The machine behind the closed-app backup switch: paths, the process runner and plain file writes.

#include "core/app_paths.h"
#include "core/backup/desktop_backups.h"
#include "core/preferences.h"
#include "core/whole_file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace cr {

DesktopBackups::Machine DesktopBackups::machine() {
    Machine m;
    m.runner = systemProcessRunner();
#ifdef Q_OS_WIN
    m.scheduler = Scheduler::WindowsTask;
    // Native separators are applied on Windows alone; elsewhere the path is used as it comes.
    m.programPath = QDir::toNativeSeparators(backupWorkerProgram(QCoreApplication::applicationFilePath()));
#else
    m.scheduler = Scheduler::SystemdTimer;
    m.programPath = backupWorkerProgram(QCoreApplication::applicationFilePath());
#endif
    m.appSupportDir = appSupportDir();
    // $XDG_CONFIG_HOME/systemd/user, where the user's service manager looks for units.
    m.unitDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/systemd/user");
    m.now = [] { return QDateTime::currentDateTime(); };
    // Not owned: the pointer refers to the process-wide preferences object.
    m.preferences = &Preferences::shared();
    return m;
}

QString backupWorkerProgram(const QString& appProgramPath) {
    const QFileInfo app(appProgramPath);
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("corvane_ridira_worker.exe");
#else
    const QString name = QStringLiteral("corvane_ridira_worker");
#endif
    const QFileInfo worker(app.dir(), name);
    // The file must exist and be executable, otherwise the caller's own path comes back unchanged.
    // For /opt/app/main the candidate is /opt/app/corvane_ridira_worker.
    return worker.isFile() && worker.isExecutable() ? worker.filePath() : appProgramPath;
}

namespace desktop_backups_io {

// Either failure is thrown as a std::runtime_error that names the path, so a normal return means
// that both steps reported success.
void writeFile(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("unable to create the folder of " + path.toStdString());
    if (!writeWholeFile(path, bytes))
        throw std::runtime_error("unable to write " + path.toStdString());
}

bool removeFile(const QString& path) {
    QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone. The isSymLink() test
    // keeps such a link from passing as already removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

// A dangling link counts as present here too, which keeps the answer in step with removeFile().
bool fileExists(const QString& path) {
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace desktop_backups_io

} // namespace cr
