/*
 * Runs a helper program as a coroutine on top of QProcess, without blocking the event loop while
 * the program works. The signals of the process and of a time limit fire two Wakeup objects, and
 * run() waits first for the start and then for the end. Its result is an outcome, or a
 * ProcessStartError when the program never started.
 */
#include "core/backup/process_runner.h"

#include "core/clock.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace cr {

namespace {

// A helper that never ends is stopped after this long.
constexpr int processTimeLimitMs = 120000;

// On Windows two known names, compared without regard to case, become full paths. Elsewhere a name
// containing a slash is kept and a bare name is looked up; if nothing is found it is returned as
// it is, and starting it then reports the failure.
QString resolveProgram(const QString& program) {
#ifdef Q_OS_WIN
    const QString systemRoot = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    const QDir system32(systemRoot + QStringLiteral("\\System32"));
    if (program.compare(QLatin1String("schtasks.exe"), Qt::CaseInsensitive) == 0)
        return QDir::toNativeSeparators(system32.filePath(QStringLiteral("schtasks.exe")));
    if (program.compare(QLatin1String("powershell.exe"), Qt::CaseInsensitive) == 0)
        return QDir::toNativeSeparators(
            system32.filePath(QStringLiteral("WindowsPowerShell/v1.0/powershell.exe")));
    return program;
#else
    if (program.contains(QLatin1Char('/')))
        return program;
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? program : found;
#endif
}

class SystemProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override {
        QProcess process;
        process.setProgram(resolveProgram(program));
        process.setArguments(arguments);
        // A helper that asks for input reads end-of-file at once instead of waiting for an answer.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::SeparateChannels);

        // Started or refused, then finished or out of time: each wakes the one wait below.
        auto started = std::make_shared<Wakeup>();
        auto ended = std::make_shared<Wakeup>();
        bool failedToStart = false;
        QObject::connect(&process, &QProcess::started, [started] { started->fire(); });
        QObject::connect(&process, &QProcess::errorOccurred,
                         [&failedToStart, started](QProcess::ProcessError e) {
                             // Other errors are left out because a crash also raises finished().
                             if (e == QProcess::FailedToStart) {
                                 failedToStart = true;
                                 started->fire();
                             }
                         });
        QObject::connect(&process, &QProcess::finished, [ended] { ended->fire(); });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [ended] { ended->fire(); });

        process.start(QIODevice::ReadOnly);
        co_await started;
        // This test must come before the second wait: a process that failed to start emits no
        // finished(), and the limit is not running yet.
        if (failedToStart)
            throw ProcessStartError("could not start " + program.toStdString());
        // Counted from the start of the process: 120000 ms is two minutes.
        limit.start(processTimeLimitMs);
        // A program that finished before this point has already fired the wakeup, so the wait
        // returns at once.
        co_await ended;

        ProcessOutcome outcome;
        // Still running here means that the time limit fired. The outcome keeps exit code -1 and
        // empty output.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            outcome.crashed = true;
            co_return outcome;
        }
        outcome.crashed = process.exitStatus() != QProcess::NormalExit;
        outcome.exitCode = process.exitCode();
        outcome.standardOutput = process.readAllStandardOutput();
        co_return outcome;
    }
};

} // namespace

std::shared_ptr<ProcessRunner> systemProcessRunner() {
    return std::make_shared<SystemProcessRunner>();
}

} // namespace cr
