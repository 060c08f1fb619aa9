#include "host_run.h"

#include "app/app_entry.h"
#include "app/root_view.h"
#include "core/session/secure_storage_factory.h"
#include "host_args.h"
#include "host_components_io.h"
#include "host_worker.h"
#include "platform.h"
#include "single_instance_io.h"
#include "router_probe.h"
#include "scene_choice.h"
#include "test_probe.h"
#include "test_worker_hook.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace cr::host {

namespace {

QStringList toQt(const std::vector<std::string>& args) {
    QStringList out;
    for (const auto& a : args)
        out << QString::fromUtf8(a.data(), qsizetype(a.size()));
    return out;
}

bool displayAvailable() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// Runs the module's entry; a failure to build the view ends the process with 1.
QCoro::Task<void> startModule(HostContext context, std::shared_ptr<AppRuntime> runtime, EntryHooks hooks,
                              QQuickView* view) {
    try {
        auto started = app::main(std::move(context), runtime, std::move(hooks));
        co_await started;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane_ridira_app: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    installRouterProbe(*runtime);
    if (view) {
        view->show();
        probeReady();
    }
}

// The module's own worker branch; corvane_ridira_worker runs the same worker without the interface
// libraries, and the scheduled task starts that one.
int runWorker(int& argc, char** argv, const QStringList& args) {
    auto runtime = std::make_shared<AppRuntime>();
    EntryHooks hooks;
    hooks.runWorker = testWorker();
    const int code = runWorkerProcess(argc, argv, [&](NativeComponents& components, WorkerChannel& channel) {
        return startModule(HostContext{args, &components, &channel, nullptr}, runtime, hooks, nullptr);
    });
    runtime.reset();
    return code;
}

int runWindowed(int& argc, char** argv, const QStringList& args, std::unique_ptr<SingleInstance> links) {
    if (!displayAvailable()) {
        std::fprintf(stderr, "corvane_ridira_app: no display to open the window on.\n");
        return 1;
    }
    // The web engine needs a shared OpenGL context; its libraries load only with the first page that
    // uses it. With the software renderer the context would load the rasterizer at start for nothing,
    // so the one web page makes its own when it opens.
    if (softwareScene(QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The scene graph sizes its texture atlas to the window (2048 x 1024 here, 8 MiB held from the
    // first frame on a software renderer) while the window's small images fill a fraction of it.
    for (const char* side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(side))
            qputenv(side, "512");
    QGuiApplication application(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    if (!links)
        links = std::make_unique<SingleInstance>(std::string());
    links->startListening();

    auto view = std::make_unique<QQuickView>();
    view->setTitle(QStringLiteral("Corvane Ridira"));
    view->setGeometry(10, 10, 1280, 720);
    platform::applyTitleBarTheme(view->winId());

    // Registered in this order, as the module expects.
    NativeComponents components;
    QuickFileDialogs quickDialogs(view.get());
    PortalFileSelector fileSelector(&quickDialogs);
    WebEngineViewComponent webView;
    auto secureStorage = createSecureStorage();
    GuiScreenInformation screenInformation;
    DesktopUrlLauncher urlLauncher;
    QuickWindowManager windowManager(view.get());
    components.registerComponent(component::appLinks, links.get());
    components.registerComponent(component::fileSelector, &fileSelector);
    components.registerComponent(component::embeddedWebView, &webView);
    components.registerComponent(component::secureStorage, secureStorage.get());
    components.registerComponent(component::screenInformation, &screenInformation);
    components.registerComponent(component::urlLauncher, &urlLauncher);
    components.registerComponent(component::windowManager, &windowManager);

    QObject::connect(links.get(), &SingleInstance::activationRequested, &windowManager, [&windowManager] {
        windowManager.show();
        windowManager.focus();
    });

    installTestProbe(components);
    auto runtime = std::make_shared<AppRuntime>();
    HostContext context{args, &components, nullptr, view.get()};
    auto task = startModule(context, runtime, EntryHooks{}, view.get());
    const int code = application.exec();
    runtime.reset();
    view.reset();
    return code;
}

} // namespace

int run(int& argc, char** argv, const std::vector<std::string>& args) {
    const HostFlags flags = deriveFlags(args);
    std::unique_ptr<SingleInstance> links;
    if (flags.plainStart()) {
        links = std::make_unique<SingleInstance>(startLink(args));
        if (links->handOver())
            return 0;
    }
    platform::attachConsole();
    platform::initializeCom();
    const QStringList qtArgs = toQt(args);
    const int code = flags.worker ? runWorker(argc, argv, qtArgs) : runWindowed(argc, argv, qtArgs, std::move(links));
    platform::uninitializeCom();
    return code;
}

} // namespace cr::host
