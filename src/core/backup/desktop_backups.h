#pragma once

// The closed-app backup switch: one preference, and a per-user scheduled task that starts the
// worker program with --backup-worker every minute and at log-in. On Windows the task is a Task Scheduler
// task (schtasks.exe); elsewhere it is a systemd user timer with its service. Both are registered
// and removed through a process runner, never through a shell.

#include "core/backup/process_runner.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace cr {

class Preferences;

namespace desktop_backup_text {
inline const QString unknownAccount =
    QStringLiteral("Unable to identify the Windows account for scheduling.");
inline const QString notInstalled =
    QStringLiteral("Install the native Windows app before enabling background backups.");
inline const QString invalidAccount = QStringLiteral("Invalid Windows account identifier.");
inline const QString registerRefused =
    QStringLiteral("Windows could not register background backups. Check Task Scheduler permissions.");
inline const QString deleteRefused = QStringLiteral("Windows could not disable the backup task.");
// The same cases for the systemd user timer.
inline const QString unitNotInstalled = QStringLiteral("Install the app before enabling background backups.");
inline const QString unitRegisterRefused = QStringLiteral(
    "The system could not register background backups. Check that the user service manager is running.");
inline const QString unitDeleteRefused = QStringLiteral("The system could not disable the backup task.");
} // namespace desktop_backup_text

class DesktopBackups {
public:
    static inline const char* preferenceKey = "corvanedeploy.desktop-backups";
    static inline const QString taskPrefix = QStringLiteral("CorvaneRidiraBackup_");

    enum class Scheduler { WindowsTask, SystemdTimer };

    // What the switch works on; every member has a default for this machine (see machine()).
    struct Machine {
        std::shared_ptr<ProcessRunner> runner;
        Scheduler scheduler = Scheduler::SystemdTimer;
        QString appSupportDir;
        QString programPath;
        QString unitDir; // systemd user units
        std::function<QDateTime()> now;
        Preferences* preferences = nullptr;
    };
    static Machine machine();

    DesktopBackups();
    explicit DesktopBackups(Machine machine);

    // The stored switch; false when absent.
    QCoro::Task<bool> enabled();
    // Registers or removes the task, then stores the switch. A refusal is an ApiFailure with status
    // 0; the stored switch is then unchanged. A helper that cannot be started fails as it is.
    QCoro::Task<void> setEnabled(bool on);
    // Registers the task again (current program path, new start) when the switch is on.
    QCoro::Task<void> refreshIfEnabled();

    // CorvaneRidiraBackup_ and 16 hexadecimal digits of the folder path's SHA-256: one task per
    // installation, the same at every start.
    static QString taskName(const QString& appSupportDir);
    QString serviceUnitName() const { return taskName(machine_.appSupportDir) + QStringLiteral(".service"); }
    QString timerUnitName() const { return taskName(machine_.appSupportDir) + QStringLiteral(".timer"); }
    QString taskFilePath() const {
        return machine_.appSupportDir + QStringLiteral("/backups/windows-task.xml");
    }

private:
    QCoro::Task<void> registerWindowsTask();
    QCoro::Task<void> removeWindowsTask();
    QCoro::Task<bool> windowsTaskExists(QString name);
    QCoro::Task<void> registerSystemdTimer();
    QCoro::Task<void> removeSystemdTimer();
    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments);

    Machine machine_;
};

// The program the task starts: corvane_ridira_worker next to the interface program, which runs the
// worker without the interface libraries; the interface program itself (which has the same worker
// mode) when that file is missing.
QString backupWorkerProgram(const QString& appProgramPath);

// The Task Scheduler definition of the worker task (version 1.2 schema). Throws the refusal "Invalid
// Windows account identifier." for an identifier that is not a security identifier.
QString windowsBackupTaskXml(const QString& programPath, const QString& securityId,
                             const QString& startInstant, const QString& workingFolder);
// Escapes &, < and > (only those) for an element's text.
QString escapeTaskXml(const QString& text);
// The file's bytes: a UTF-16LE byte-order mark, then the text in UTF-16LE.
QByteArray encodeWindowsTaskXml(const QString& text);
// Local time without a zone: milliseconds always, microseconds when they are not zero.
QString taskStartInstant(const QDateTime& local);
bool isWindowsSecurityId(const QString& text);

// The systemd user units: the service runs the worker once (ten minutes at most); the timer starts it
// every minute and when the user's service manager starts (at log-in). A start while the service
// still runs starts nothing new. Throws the refusal for a path that a unit file cannot hold.
QString systemdBackupService(const QString& programPath, const QString& workingFolder);
QString systemdBackupTimer(const QString& serviceUnit);

namespace desktop_backups_io {
// Writes the file whole (created with its folder), replacing what was there.
void writeFile(const QString& path, const QByteArray& bytes);
// Removes the file; true when it is gone (or was never there).
bool removeFile(const QString& path);
bool fileExists(const QString& path);
} // namespace desktop_backups_io

} // namespace cr
