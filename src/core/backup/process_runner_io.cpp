#include "core/backup/process_runner.h"

#include <QCoroProcess>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace cr {

namespace {

// A helper that never ends is stopped after this long.
constexpr int processTimeLimitMs = 120000;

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
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QIODevice::ReadOnly);
        const bool started = co_await qCoro(process).waitForStarted();
        if (!started)
            throw ProcessStartError("could not start " + program.toStdString());
        ProcessOutcome outcome;
        const bool finished = co_await qCoro(process).waitForFinished(processTimeLimitMs);
        if (!finished) {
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
