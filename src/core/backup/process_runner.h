#pragma once

// Starting a helper program of the system (the task scheduler, the service manager) with an argument
// list and never through a shell, waiting for its end and reading its exit code and output.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace cr {

struct ProcessOutcome {
    int exitCode = -1;
    // Ended by a signal or a crash, or killed after the time limit: exitCode means nothing then.
    bool crashed = false;
    QByteArray standardOutput;

    bool succeeded() const { return !crashed && exitCode == 0; }
};

// The program could not be started at all.
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs program with exactly these arguments; throws ProcessStartError when it does not start.
    virtual QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) = 0;
};

// The runner of this machine (QProcess with a program and an argument list). On Windows the system
// programs are taken from the system folder, never from the current or the program's folder.
std::shared_ptr<ProcessRunner> systemProcessRunner();

} // namespace cr
