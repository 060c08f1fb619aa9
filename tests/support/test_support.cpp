/*
 * Gives the test programs a private set of home and XDG directories, a way to wait for coroutines,
 * and helpers that run child processes. isolateEnvironment() changes this process's own
 * environment, so it has to run before appEnvironment() copies that environment for a child. The
 * process helpers use -1 for a run that crashed or had to be killed.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>

namespace crtest {

namespace {
// Null until isolateEnvironment() has run; isolatedRoot() returns an empty string until then.
QTemporaryDir* rootDir = nullptr;
}

void isolateEnvironment() {
    rootDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/cr-test-XXXXXX"));
    const QString root = rootDir->path();
    const auto make = [&](const char* var, const QString& sub) {
        const QString path = root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        ::chmod(path.toLocal8Bit().constData(), 0700);
        qputenv(var, path.toLocal8Bit());
    };
    make("HOME", QStringLiteral("home"));
    make("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    make("XDG_CACHE_HOME", QStringLiteral("cache"));
    make("XDG_DATA_HOME", QStringLiteral("data"));
    make("XDG_CONFIG_HOME", QStringLiteral("config"));
    // Qt's test mode would replace the XDG locations set above with its own.
    QStandardPaths::setTestModeEnabled(false);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
}

QString isolatedRoot() {
    return rootDir ? rootDir->path() : QString();
}

// Turns the event loop until the task ends, then rethrows in the caller whatever the task threw.
void wait(QCoro::Task<void>&& task, int timeoutMs) {
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        // Reached after an exception too, so a failing task ends the wait at once instead of using
        // up the timeout.
        done = true;
    };
    auto t = runner();
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}

std::unique_ptr<devservice::DevService> startService() {
    auto service = std::make_unique<devservice::DevService>();
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide.
    if (!service->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the local service could not listen");
    return service;
}

QString appBinary() {
    return QStringLiteral(CR_APP_BINARY);
}

QString workerBinary() {
    return QStringLiteral(CR_WORKER_BINARY);
}

QProcessEnvironment appEnvironment(const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!runtimeDir.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}

// Keeps this thread's events running while the child works, so objects living here can still
// answer it.
int finishRunning(QProcess& process, int ms) {
    QDeadlineTimer deadline(ms);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (process.state() != QProcess::NotRunning) {
        stopRunning(process);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void stopRunning(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Blocks without turning the event loop. After a timeout, finished stays false and exitCode is -1,
// but output written before the kill is still returned; a crash gives finished true with -1.
ProcessResult runApp(const QStringList& args, const QProcessEnvironment& env, int timeoutMs,
                     const QString& program) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(patienceMs))
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace crtest
