#pragma once

// The module's entry: the host calls main with the process's arguments and its components. It
// decides what the process is (worker, mail window or interface window) and builds the root scope.

#include "core/native/native_components.h"
#include "core/providers.h"
#include "core/worker_channel.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QQuickView;

namespace cr {

class RootView;

enum class ProcessKind { Worker, MailWindow, Interface };

struct EntryHooks {
    // Defaults are the real services; tests replace them.
    std::function<QCoro::Task<void>(bool check, NativeComponents&, WorkerChannel&)> runWorker;
    std::function<QCoro::Task<void>()> initializeBackgroundBackups;
    std::function<QCoro::Task<void>()> refreshClosedAppBackups;
    // Where the one diagnostic line goes; standard output by default.
    std::function<void(const QString&)> printLine;
};

struct HostContext {
    QStringList args;
    NativeComponents* components = nullptr;
    WorkerChannel* workerChannel = nullptr; // worker mode only
    QQuickView* view = nullptr;             // windowed modes; null in tests that need no window
};

// What main leaves running; the host keeps it for the life of the process.
struct AppRuntime {
    ProcessKind kind = ProcessKind::Interface;
    std::optional<QString> startupMailRoute;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    ~AppRuntime();
};

inline const QString refreshFailedLine = QStringLiteral("The existing backup schedule could not be refreshed.");

ProcessKind processKindOf(const QStringList& args);
// The accepted --mail-window location, or none.
std::optional<QString> startupMailRouteOf(const QStringList& args);

namespace app {
QCoro::Task<void> main(HostContext context, std::shared_ptr<AppRuntime> runtime, EntryHooks hooks = {});
}

} // namespace cr
