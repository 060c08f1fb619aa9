#pragma once

// Shared pieces of the tests: a private home for each test binary, the local service on a free
// port, waiting on coroutines, and starting the real program.

#include "dev_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Gui and process tests wait for conditions, never for fixed times. A sanitized build on a machine
// loaded with other builds runs some ten times slower than on a quiet one: the default five seconds
// of QTRY_VERIFY and QTRY_COMPARE are far too few, so every wait of the tests allows a minute (a
// condition that holds returns at once; only a failure waits that long).
namespace crtest {
constexpr int patienceMs = 60000;
}
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, crtest::patienceMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, crtest::patienceMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, crtest::patienceMs)

// QTRY_* macros return void from the enclosing function; this one throws instead, for use in helpers.
#define QTRY_VERIFY_WITH_TIMEOUT_HELPER(expr, timeout)                                                       \
    do {                                                                                                     \
        QDeadlineTimer deadline_(timeout);                                                                   \
        while (!(expr) && !deadline_.hasExpired())                                                           \
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);                                      \
        if (!(expr))                                                                                         \
            throw std::runtime_error("timed out waiting for: " #expr);                                       \
    } while (0)

namespace crtest {

// Points HOME and the XDG folders of this process into a fresh temporary folder, so tests never
// see the developer's settings or each other's files. Call before the application object exists.
void isolateEnvironment();
QString isolatedRoot();

// Runs a task on the event loop until it finishes; rethrows its exception.
template <class T> T wait(QCoro::Task<T>&& task, int timeoutMs = patienceMs);
void wait(QCoro::Task<void>&& task, int timeoutMs = patienceMs);

// The local service, started on a free loopback port.
std::unique_ptr<devservice::DevService> startService();

// The real corvane_ridira_app.
QString appBinary();
// The real corvane_ridira_worker, which the scheduled task starts.
QString workerBinary();
QProcessEnvironment appEnvironment(const QString& runtimeDir = {});

struct ProcessResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs the app (or another of our programs) to its end.
ProcessResult runApp(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = patienceMs,
                     const QString& program = appBinary());

// Waits for a started program while this process's event loop (and a local service in it) keeps
// running; its exit code, or -1 when it crashed or had to be killed after ms.
int finishRunning(QProcess& process, int ms);
// Kills a program a test leaves behind.
void stopRunning(QProcess& process);

} // namespace crtest

template <class T> T crtest::wait(QCoro::Task<T>&& task, int timeoutMs) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto t = runner();
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// Each area's test files form one program; CR_TEST_MAIN registers a file's test class under the
// file's name (tst_router.cpp: "tst_router"), and ctest runs each class in a process of its own
// ("tests_navigation tst_router"). CR_TEST_MAIN_WITH also names a function that runs before the
// application object exists.
namespace crtest {
int registerTestClass(const char* file, QObject* (*make)(), void (*beforeApplication)() = nullptr);
} // namespace crtest

// The registration's name is unique in its unit: an area's test files may be compiled together.
#define CR_TEST_CONCAT_(a, b) a##b
#define CR_TEST_CONCAT(a, b) CR_TEST_CONCAT_(a, b)
#define CR_TEST_MAIN_WITH(TestClass, beforeApplication)                                                      \
    namespace {                                                                                              \
    const int CR_TEST_CONCAT(crTestRegistration, __COUNTER__) = crtest::registerTestClass(                   \
        __FILE__, []() -> QObject* { return new TestClass; }, beforeApplication);                            \
    }
#define CR_TEST_MAIN(TestClass) CR_TEST_MAIN_WITH(TestClass, nullptr)
