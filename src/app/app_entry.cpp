/*
 * Starts a process in one of three roles chosen from its arguments: worker, mail window or
 * interface. app::main() fills in the hooks, hands a worker straight to its job, and otherwise
 * shows the window, builds the provider scope from overrides and loads the root view on it.
 * AppRuntime owns the scope and the view, so both outlive the coroutine that made them. Only the
 * interface role sets up background backups and refreshes them at the end.
 */
#include "app/app_entry.h"

#include "app/root_view.h"
#include "core/backup/desktop_backup_worker.h"
#include "core/backup/desktop_backups.h"
#include "core/launch_flags.h"
#include "core/session/session_credentials.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "navigation/app_link_codec.h"

#include <QCoroQmlTask>
#include <QQuickView>

#include <cstdio>

namespace cr {

AppRuntime::~AppRuntime() {
    // The view tree goes before the providers it reads.
    root.reset();
    scope.reset();
}

// The worker flag wins over a mail link. A link that startupMailRouteOf() rejects falls back to
// the ordinary interface.
ProcessKind processKindOf(const QStringList& args) {
    if (parseLaunchFlags(args).worker)
        return ProcessKind::Worker;
    return startupMailRouteOf(args) ? ProcessKind::MailWindow : ProcessKind::Interface;
}

std::optional<QString> startupMailRouteOf(const QStringList& args) {
    const auto link = parseLaunchFlags(args).mailWindowLink;
    if (!link)
        return std::nullopt;
    const auto location = AppLinkCodec::location(*link);
    if (!location || urlform::parseLocation(*location).path != QLatin1String("/emails"))
        return std::nullopt;
    return location;
}

namespace {

// Replaces only the hooks left empty, so a caller can supply some of them and keep the defaults
// for the rest.
void fillDefaults(EntryHooks& hooks) {
    if (!hooks.runWorker)
        hooks.runWorker = [](bool check, NativeComponents& components, WorkerChannel& channel) {
            return runDesktopBackupWorker(check, components, channel);
        };
    if (!hooks.initializeBackgroundBackups)
        hooks.initializeBackgroundBackups = [] { return initializeBackgroundBackups(); };
    if (!hooks.refreshClosedAppBackups)
        hooks.refreshClosedAppBackups = []() -> QCoro::Task<void> {
            // Lives in the coroutine frame, and so lasts until the awaited refresh has finished.
            DesktopBackups backups;
            co_await backups.refreshIfEnabled();
        };
    if (!hooks.printLine)
        hooks.printLine = [](const QString& line) {
            std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
            std::fflush(stdout);
        };
}

// Both functions are taken by value because nobody awaits this task: the copies in its frame stay
// valid after app::main() has returned and its hooks are gone. For the same reason exceptions end
// here as a printed line, as no caller would receive them.
QCoro::Task<void> refreshInBackground(std::function<QCoro::Task<void>()> refresh,
                                      std::function<void(const QString&)> printLine) {
    try {
        co_await refresh();
    } catch (...) {
        printLine(refreshFailedLine);
    }
}

QCoro::Task<void> showWhenReady(QPointer<WindowManager> windowManager) {
    if (!windowManager)
        co_return;
    // Calls with by-value arguments are made before the co_await: GCC 12 destroys temporaries of a
    // co_await expression twice.
    auto ready = windowManager->waitUntilReadyToShow(WindowOptions{});
    co_await ready;
    // The window manager may have been destroyed during the wait, which the QPointer shows as
    // null.
    if (windowManager) {
        windowManager->show();
        windowManager->focus();
    }
}

// Filters the component's links: a link whose host is "auth" belongs to the browser sign-in and
// never reaches the router.
std::shared_ptr<LinkStream> filteredLinks(AppLinksComponent* appLinks) {
    // Without a links component the stream still exists but stays silent, so the provider has a
    // value either way. The callback captures a raw pointer and therefore does not extend the
    // stream's life.
    auto out = makeShared<LinkStream>();
    if (appLinks) {
        LinkStream* target = out.get();
        appLinks->incomingLinks()->listen(target, [target](const QUrl& link) {
            if (link.host().compare(QLatin1String("auth"), Qt::CaseInsensitive) != 0)
                target->push(link);
        });
    }
    return out;
}

} // namespace

namespace app {

// The parameters are by-value copies in the coroutine frame, which keeps them, and the args
// reference into context, valid across each suspension.
QCoro::Task<void> main(HostContext context, std::shared_ptr<AppRuntime> runtime, EntryHooks hooks) {
    fillDefaults(hooks);
    const QStringList& args = context.args;

    // A worker returns before any window, scope or view is made.
    if (processKindOf(args) == ProcessKind::Worker) {
        runtime->kind = ProcessKind::Worker;
        const bool check = parseLaunchFlags(args).workerCheck;
        co_await hooks.runWorker(check, *context.components, *context.workerChannel);
        co_return;
    }

    runtime->startupMailRoute = startupMailRouteOf(args);
    const bool mailWindow = runtime->startupMailRoute.has_value();
    runtime->kind = mailWindow ? ProcessKind::MailWindow : ProcessKind::Interface;

    if (auto* wm = context.components->windowManager()) {
        wm->ensureInitialized();
        auto shown = showWhenReady(wm);
        co_await shown;
    }

    if (!mailWindow)
        co_await hooks.initializeBackgroundBackups();

    // The overrides have to be complete before the scope is built, since the root view is created
    // on that scope.
    std::vector<ProviderOverride> overrides;
    overrides.push_back(startupMailRouteProvider.overrideWithValue(runtime->startupMailRoute));
    overrides.push_back(liveModeProvider.overrideWithValue(true));
    overrides.push_back(desktopWindowProvider.overrideWithValue(true));
    overrides.push_back(
        nativeComponentsProvider.overrideWithValue(NativeComponentsHandle{context.components}));
    overrides.push_back(incomingLinksProvider.overrideWith(filteredLinks(context.components->appLinks())));
    overrides.push_back(
        secureStorageProvider.overrideWithValue(SecureStorageHandle{context.components->secureStorage()}));
    runtime->scope = std::make_unique<ProviderScope>(std::move(overrides));
    runtime->root = std::make_unique<RootView>(*runtime->scope);
    // A null view skips loading. The exception reaches whoever awaits this task, while the runtime
    // still owns the scope and root created above.
    if (context.view && !runtime->root->load(context.view))
        throw std::runtime_error("the root view could not be loaded");

    // Deliberately not awaited: the task runs on by itself, so start-up completes without waiting
    // for the refresh.
    if (!mailWindow)
        refreshInBackground(hooks.refreshClosedAppBackups, hooks.printLine);
}

} // namespace app
} // namespace cr
