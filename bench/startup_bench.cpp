// Start-up of the app against a minimal Qt Quick window, seen from the X server: the time from the
// program's start to its first painted frame (the first damage of its window after which the
// window holds more than one colour) and its resident memory 5 s after start, for a signed-out start
// (the sign-in page) and a signed-in one (a stored session resumed into the shell), each against the
// minimal window of the same round. Where the app draws with Qt Quick's software renderer (no graphics
// device here), the minimal window is measured on that renderer too and the ratios against it are
// printed beside the goal's. Then the worker program's --backup-worker-check against a bare
// Qt Core program: time to exit and peak memory.
// Runs an Xvfb and the local service (on a thread of its own) itself; run it under a D-Bus session
// with an unlocked keyring (as the tests do), e.g. dbus-run-session -- bin/startup_bench [--runs N];
// --app, --minimal and --worker replace the programs built with it.

#include "area_auth.h"
#include "scene_choice.h"
#include "core/api/api_client.h"
#include "core/session/libsecret_storage_io.h"
#include "dev_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The few calls of the X DAMAGE extension, looked up at run time (only the runtime library is
// installed here).
struct DamageApi {
    using QueryExtension = Bool (*)(Display*, int*, int*);
    using Create = XID (*)(Display*, Drawable, int);
    using Subtract = void (*)(Display*, XID, XID, XID);
    using QueryVersion = Status (*)(Display*, int*, int*);
    QueryExtension queryExtension = nullptr;
    Create create = nullptr;
    Subtract subtract = nullptr;
    int eventBase = 0;
    static constexpr int reportNonEmpty = 3;
    static constexpr int notify = 0;

    bool load(Display* display) {
        void* lib = dlopen("libXdamage.so.1", RTLD_NOW);
        if (!lib)
            return false;
        queryExtension = reinterpret_cast<QueryExtension>(dlsym(lib, "XDamageQueryExtension"));
        create = reinterpret_cast<Create>(dlsym(lib, "XDamageCreate"));
        subtract = reinterpret_cast<Subtract>(dlsym(lib, "XDamageSubtract"));
        auto queryVersion = reinterpret_cast<QueryVersion>(dlsym(lib, "XDamageQueryVersion"));
        int errorBase = 0, major = 1, minor = 1;
        return queryExtension && create && subtract && queryVersion &&
               queryExtension(display, &eventBase, &errorBase) && queryVersion(display, &major, &minor);
    }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet = true) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The environment with these entries replaced (an empty value removes the entry).
std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!changes.count(entry.substr(0, entry.find('='))))
            out.push_back(entry);
    }
    for (const auto& [key, value] : changes)
        if (!value.empty())
            out.push_back(key + "=" + value);
    return out;
}

double rssMiB(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atof(line + 6);
    std::fclose(f);
    return kib / 1024.0;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Xvfb {
    pid_t pid = -1;
    std::string display;

    bool start() {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1400x900x24",
                                      "-nolisten", "tcp", "-noreset"};
        pid = spawn(argv, environment({}));
        ::close(fds[1]);
        char buf[32] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid < 0 || ::poll(&p, 1, 10000) != 1 || ::read(fds[0], buf, sizeof buf - 1) <= 0) {
            ::close(fds[0]);
            return false;
        }
        ::close(fds[0]);
        display = ":" + std::to_string(std::atoi(buf));
        return true;
    }
    ~Xvfb() {
        if (pid > 0)
            stop(pid);
    }
};

class FrameWatch {
public:
    FrameWatch(Display* display, DamageApi& damage) : display_(display), damage_(damage) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSync(display_, False);
        drain();
    }

    struct Result {
        double firstFrameMs = -1;
        double lastPaintMs = -1; // the last paint seen before the memory is read
        double rssMiB = -1;
    };

    // Starts the program and waits for its window's first painted frame, then reads its memory at 5 s.
    Result measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        Result result;
        watched_.clear();
        const auto t0 = Clock::now();
        const pid_t pid = spawn(argv, env);
        if (pid < 0)
            return result;
        while (result.firstFrameMs < 0 && msSince(t0) < 20000) {
            if (!XPending(display_)) {
                pollfd p{ConnectionNumber(display_), POLLIN, 0};
                ::poll(&p, 1, 50);
                if (::waitpid(pid, nullptr, WNOHANG) == pid)
                    return result;
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == CreateNotify) {
                // Watched from its creation, so that no paint after the map can be missed.
                const Window w = event.xcreatewindow.window;
                watched_[w] = damage_.create(display_, w, DamageApi::reportNonEmpty);
            } else if (event.type == MapNotify) {
                mapped_.push_back(event.xmap.window);
            } else if (event.type == damage_.eventBase + DamageApi::notify) {
                const Window w = event.xany.window; // the damaged drawable
                auto it = watched_.find(w);
                if (it == watched_.end())
                    continue;
                damage_.subtract(display_, it->second, None, None);
                if (std::find(mapped_.begin(), mapped_.end(), w) != mapped_.end() && ownedBy(w, pid) &&
                    painted(w))
                    result.firstFrameMs = msSince(t0);
            }
        }
        const auto at5s = t0 + std::chrono::seconds(5);
        while (Clock::now() < at5s) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != damage_.eventBase + DamageApi::notify)
                    continue;
                const auto it = watched_.find(event.xany.window);
                if (it == watched_.end())
                    continue;
                damage_.subtract(display_, it->second, None, None);
                if (ownedBy(event.xany.window, pid))
                    result.lastPaintMs = msSince(t0);
            }
            ::usleep(20000);
        }
        result.rssMiB = rssMiB(pid);
        stop(pid);
        drain();
        return result;
    }

private:
    void drain() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    bool ownedBy(Window w, pid_t pid) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool owned = true; // a window without the property is taken as the program's
        if (XGetWindowProperty(display_, w, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32)
            owned = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        return owned;
    }

    // A window of real size holding more than one colour: a drawn frame, not a cleared one.
    bool painted(Window w) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display_, w, &attrs) || attrs.width < 200 || attrs.height < 200 ||
            attrs.map_state != IsViewable)
            return false;
        XImage* image = XGetImage(display_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
        if (!image)
            return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool varied = false;
        for (int y = 0; y < attrs.height && !varied; y += 2)
            for (int x = 0; x < attrs.width; x += 2)
                if (XGetPixel(image, x, y) != first) {
                    varied = true;
                    break;
                }
        XDestroyImage(image);
        return varied;
    }

    Display* display_;
    DamageApi& damage_;
    Atom pidAtom_;
    std::map<Window, XID> watched_;
    std::vector<Window> mapped_;
};

struct ExitRun {
    double ms = -1;
    double maxRssMiB = -1;
    int code = -1;
};

// The time is taken from a run started directly. Peak memory comes from a second run under
// /usr/bin/time (%M): a child's peak also counts the image it was started from, and time's is
// small, this program's is not; time's own start would be counted in the first run's time.
ExitRun runToExit(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& scratch) {
    ExitRun r;
    const auto wait = [](pid_t pid, int* status) {
        const auto t0 = Clock::now();
        while (::waitpid(pid, status, WNOHANG) != pid) {
            if (msSince(t0) > 20000) {
                stop(pid);
                return false;
            }
            ::usleep(200);
        }
        return true;
    };
    const auto t0 = Clock::now();
    const pid_t pid = spawn(argv, env);
    int status = 0;
    if (pid < 0 || !wait(pid, &status))
        return r;
    r.ms = msSince(t0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    const std::string report = scratch + "/time-report";
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    const pid_t measured = spawn(timed, env);
    if (measured < 0 || !wait(measured, &status))
        return r;
    if (FILE* f = std::fopen(report.c_str(), "r")) {
        // A failing program's report starts with a line about its exit status.
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (line[0] >= '0' && line[0] <= '9')
                r.maxRssMiB = std::atof(line) / 1024.0;
        std::fclose(f);
    }
    return r;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string list(const std::vector<double>& v) {
    std::string out;
    for (double x : v)
        out += (out.empty() ? "" : " ") + std::to_string(int(x + 0.5));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        // The baseline of the worker: a Qt Core program that starts its event loop and ends.
        QCoreApplication app(argc, argv);
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        return app.exec();
    }
    int runs = 5;
    std::string appProgram = APP_PROGRAM, minimalProgram = MINIMAL_PROGRAM, workerProgram = WORKER_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--app")
            appProgram = argv[i + 1];
        else if (option == "--minimal")
            minimalProgram = argv[i + 1];
        else if (option == "--worker")
            workerProgram = argv[i + 1];
    }

    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        std::fprintf(stderr, "startup_bench: no D-Bus session; the secure store cannot answer and the worker "
                             "check waits for it\n");
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const std::string root = home.path().toStdString();
    // Each kind of start has a home of its own, so that what one leaves behind never shapes the other.
    for (const char* kind : {"/signed-out", "/signed-in"})
        for (const char* d : {"/runtime", "/data", "/config", "/cache"}) {
            QDir().mkpath(QString::fromStdString(root + kind + d));
            ::chmod((root + kind + "/runtime").c_str(), 0700);
        }
    QDir().mkpath(QString::fromStdString(root + "/service"));

    Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
        return 1;
    }
    Display* display = nullptr;
    for (int i = 0; i < 100 && !display; ++i) {
        display = XOpenDisplay(xvfb.display.c_str());
        if (!display)
            ::usleep(50000);
    }
    // Windows come and go while they are watched; a request on a gone one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    DamageApi damage;
    if (!display || !damage.load(display)) {
        std::fprintf(stderr, "startup_bench: no X display with the DAMAGE extension\n");
        return 1;
    }

    // The local service on a thread of its own: the bench stores a signed-in session of its seeded
    // user where the app looks for one.
    QThread serviceThread;
    auto* service = new devservice::DevService(QString::fromStdString(root + "/service"));
    service->moveToThread(&serviceThread);
    serviceThread.start();
    cr::ApiReply signIn;
    QMetaObject::invokeMethod(
        service,
        [&] {
            service->listen(QHostAddress::LocalHost, 0);
            auto& auth = devservice::authState(*service);
            const devservice::AuthSession session = auth.seedSession(QStringLiteral("u-1001"));
            signIn.data = auth.signInData(session);
            signIn.misc = auth.signInMisc(session);
        },
        Qt::BlockingQueuedConnection);
    const std::string origin = service->origin().toStdString();
    const QString signedInScope =
        QStringLiteral("bench-in-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString signedOutScope =
        QStringLiteral("bench-out-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The end of a sign-in: the client accepts the reply and stores the session; every start
        // renews it and stores the rotated one for the next.
        cr::LibsecretStorage storage(signedInScope);
        cr::ApiClient client(&storage);
        client.configure(service->origin());
        bool stored = false;
        QEventLoop loop;
        auto accepting = [&]() -> QCoro::Task<void> {
            co_await client.accept(signIn);
            stored = true;
            loop.quit();
        };
        auto task = accepting();
        if (!stored)
            loop.exec();
        client.close();
    }

    const auto envOf = [&](const std::string& kind, const QString& scope, const std::string& backend = {}) {
        return environment({{"DISPLAY", xvfb.display},
                            {"QT_QUICK_BACKEND", backend},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"WAYLAND_DISPLAY", ""},
                            {"HOME", root + kind},
                            {"XDG_RUNTIME_DIR", root + kind + "/runtime"},
                            {"XDG_DATA_HOME", root + kind + "/data"},
                            {"XDG_CONFIG_HOME", root + kind + "/config"},
                            {"XDG_CACHE_HOME", root + kind + "/cache"},
                            {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                            {"CORVANE_RIDIRA_TEST_SECRET_SCOPE", scope.toStdString()},
                            {"CORVANE_RIDIRA_SERVICE_ORIGIN", origin}});
    };
    // A signed-out start of a fresh user, and a signed-in start that resumes the stored session.
    const auto env = envOf("/signed-out", signedOutScope);
    const auto signedInEnv = envOf("/signed-in", signedInScope);
    // The renderer the app picks in this environment, and the minimal window on it.
    const bool softwareScene = cr::host::softwareScene(QProcessEnvironment::systemEnvironment());
    const auto softwareEnv = envOf("/signed-out", signedOutScope, "software");

    FrameWatch watch(display, damage);
    std::vector<double> appFrame, appRss, minFrame, minRss, inFrame, inRss, inLastPaint, outLastPaint,
        minLastPaint, swFrame, swRss;
    for (int i = 0; i < runs; ++i) {
        if (softwareScene) {
            const auto w = watch.measure({minimalProgram}, softwareEnv);
            if (w.firstFrameMs > 0) {
                swFrame.push_back(w.firstFrameMs);
                swRss.push_back(w.rssMiB);
            }
        }
        const auto m = watch.measure({minimalProgram}, env);
        const auto a = watch.measure({appProgram}, env);
        const auto s = watch.measure({appProgram}, signedInEnv);
        if (m.firstFrameMs < 0 || a.firstFrameMs < 0 || s.firstFrameMs < 0) {
            std::fprintf(
                stderr,
                "startup_bench: no first frame seen (minimal %.0f, signed out %.0f, signed in %.0f)\n",
                m.firstFrameMs, a.firstFrameMs, s.firstFrameMs);
            continue;
        }
        minFrame.push_back(m.firstFrameMs);
        minRss.push_back(m.rssMiB);
        minLastPaint.push_back(m.lastPaintMs);
        appFrame.push_back(a.firstFrameMs);
        appRss.push_back(a.rssMiB);
        outLastPaint.push_back(a.lastPaintMs);
        inFrame.push_back(s.firstFrameMs);
        inRss.push_back(s.rssMiB);
        inLastPaint.push_back(s.lastPaintMs);
    }

    char selfPath[4096] = {};
    const ssize_t selfLength = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    const std::string self = selfLength > 0 ? std::string(selfPath, size_t(selfLength)) : std::string(argv[0]);
    std::vector<double> workerMs, workerRss, bareMs, bareRss, appWorkerMs, appWorkerRss;
    int workerCode = -1;
    for (int i = 0; i < std::max(runs, 5); ++i) {
        const auto w = runToExit({workerProgram, "--backup-worker-check"}, env, root);
        const auto b = runToExit({self, "--bare"}, env, root);
        const auto a = runToExit({appProgram, "--backup-worker-check"}, env, root);
        workerCode = w.code;
        workerMs.push_back(w.ms);
        workerRss.push_back(w.maxRssMiB);
        bareMs.push_back(b.ms);
        bareRss.push_back(b.maxRssMiB);
        appWorkerMs.push_back(a.ms);
        appWorkerRss.push_back(a.maxRssMiB);
    }
    QMetaObject::invokeMethod(
        service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    XCloseDisplay(display);

    const double af = median(appFrame), mf = median(minFrame), ar = median(appRss), mr = median(minRss);
    const double sf = median(inFrame), sr = median(inRss);
    const auto verdict = [](double ratio, double goal) {
        return ratio > 0 && ratio <= goal ? "met" : "missed";
    };
    std::printf("runs: %d (medians; every run in brackets)\n", int(appFrame.size()));
    std::printf("the app draws with %s\n", softwareScene ? "Qt Quick's software renderer (no graphics device here)"
                                                          : "Qt Quick's default renderer");
    std::printf(
        "minimal window: first frame %.0f ms [%s], memory after 5 s %.1f MiB [%s], last paint %.0f ms\n", mf,
        list(minFrame).c_str(), mr, list(minRss).c_str(), median(minLastPaint));
    // Each start against the minimal window of its own round as well: on a loaded machine a round's
    // two starts share its load, and the median of those ratios scatters less than that of the times.
    const auto pairedRatio = [&](const std::vector<double>& app) {
        std::vector<double> ratios;
        for (size_t i = 0; i < app.size() && i < minFrame.size(); ++i)
            if (minFrame[i] > 0)
                ratios.push_back(app[i] / minFrame[i]);
        return median(ratios);
    };
    std::printf(
        "signed-out start: first painted frame %.0f ms [%s], ratio %.2f, median of each round's ratio %.2f "
        "(goal <= 1.10: %s)\n",
        af, list(appFrame).c_str(), mf > 0 ? af / mf : -1, pairedRatio(appFrame),
        verdict(pairedRatio(appFrame), 1.10));
    std::printf("signed-out start: resident memory after 5 s %.1f MiB [%s], ratio %.2f (goal <= 1.15: %s); "
                "last paint %.0f ms [%s]\n",
                ar, list(appRss).c_str(), mr > 0 ? ar / mr : -1, verdict(ar / mr, 1.15), median(outLastPaint),
                list(outLastPaint).c_str());
    std::printf(
        "signed-in start: first painted frame %.0f ms [%s], ratio %.2f, median of each round's ratio %.2f "
        "(goal <= 1.10: %s)\n",
        sf, list(inFrame).c_str(), mf > 0 ? sf / mf : -1, pairedRatio(inFrame),
        verdict(pairedRatio(inFrame), 1.10));
    std::printf("signed-in start: resident memory after 5 s %.1f MiB [%s], ratio %.2f (goal <= 1.15: %s); "
                "last paint %.0f ms [%s]\n",
                sr, list(inRss).c_str(), mr > 0 ? sr / mr : -1, verdict(sr / mr, 1.15), median(inLastPaint),
                list(inLastPaint).c_str());
    if (!swFrame.empty()) {
        const double wf = median(swFrame), wr = median(swRss);
        std::printf("minimal window on the software renderer: first frame %.0f ms [%s], memory after 5 s %.1f MiB "
                    "[%s]\n",
                    wf, list(swFrame).c_str(), wr, list(swRss).c_str());
        std::printf("against it: signed-out start %.2f time, %.2f memory; signed-in start %.2f time, %.2f memory\n",
                    af / wf, ar / wr, sf / wf, sr / wr);
    }
    std::printf("worker --backup-worker-check: %.1f ms, peak %.1f MiB, exit code %d (goal < 50 ms, < 25 MiB)\n",
                median(workerMs), median(workerRss), workerCode);
    std::printf("bare Qt Core program: %.1f ms, peak %.1f MiB; ratio %.2f time, %.2f memory\n", median(bareMs),
                median(bareRss), median(workerMs) / median(bareMs), median(workerRss) / median(bareRss));
    std::printf("app --backup-worker-check (the app's own worker mode): %.1f ms, peak %.1f MiB\n",
                median(appWorkerMs), median(appWorkerRss));
    return 0;
}
