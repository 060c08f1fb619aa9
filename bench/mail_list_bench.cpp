// Measures the real mail page over the local service's 10,000-message inbox (or --messages N; the service on a
// thread of its own): the time until the first page shows, the frame times while the list scrolls
// from its top to its last message (pages load as the end comes near), and the resident memory of
// the full list against the same page showing an empty folder. Idle frames of the empty page are
// the baseline the scrolling frames are compared with. It draws with the renderer the program would
// pick on this machine. Run it under Xvfb or offscreen:
//   mail_list_bench [--step PIXELS] [--messages N]

#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/heap_arenas.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "dev_service.h"
#include "features/emails/live_emails_page_state.h"
#include "navigation/router.h"
#include "scene_choice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace cr;

namespace {

double residentMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Frame times: from a change made just after one frame to the end of the next frame.
std::vector<double> frames(QQuickView& view, int count, const std::function<bool()>& step) {
    std::vector<double> out;
    QElapsedTimer timer;
    bool more = true;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (timer.isValid())
            out.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (int(out.size()) >= count || !more)
            return;
        more = step();
        timer.restart();
        view.update();
    });
    view.update();
    waitFor([&] { return int(out.size()) >= count || !more; }, 600000);
    QObject::disconnect(connection);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    cr::limitHeapArenas(); // as the program does
    if (cr::host::softwareScene(QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    double stepPixels = 228; // three rows a frame
    int messages = 10000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--step") && i + 1 < args.size())
            stepPixels = args[++i].toDouble();
        else if (args[i] == QLatin1String("--messages") && i + 1 < args.size() && args[i + 1].toInt() > 0)
            messages = args[++i].toInt();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }

    QThread serviceThread;
    auto* service = new devservice::DevService();
    service->moveToThread(&serviceThread);
    serviceThread.start();
    devservice::Json signInData, signInMisc;
    QMetaObject::invokeMethod(
        service,
        [&] {
            service->listen(QHostAddress::LocalHost, 0);
            auto& auth = devservice::authState(*service);
            const auto session = auth.seedSession(QStringLiteral("u-1001"));
            signInData = auth.signInData(session);
            signInMisc = auth.signInMisc(session);
            service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
                devservice::Json::parse(R"({"preferences":{"theme":"light"}})");
            devservice::mailArea(*service).counts[QStringLiteral("inbox")] = messages;
            // The service shares this process: its log of every request would count as the list's.
            service->setLogging(false);
        },
        Qt::BlockingQueuedConnection);

    int code = 0;
    {
        auto* storage = new MemorySecureStorage();
        auto client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        ProviderScope scope({apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true)});
        SessionController& session = scope.read(sessionProvider);
        bool signedIn = false;
        // The start page runs the session start once: it runs here first, against this service, so
        // that it cannot drop the sign-in below once the window shows.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        auto signIn = [&]() -> QCoro::Task<void> {
            co_await session.initialize();
            ApiReply reply{signInData, signInMisc};
            co_await session.accept(reply);
            signedIn = true;
        };
        auto signing = signIn();
        if (!waitFor([&] { return signedIn && !session.state().mailbox.isEmpty(); })) {
            std::fprintf(stderr, "sign-in failed\n");
            return 1;
        }
        RootView root(scope);
        QQuickView view;
        view.resize(1280, 800);
        if (!root.load(&view))
            return 1;
        view.show();
        Router& router = scope.read(routerProvider);
        const auto pageState = [&]() -> LiveEmailsPageState* {
            QQuickItem* item = findIn(view.rootObject(), QStringLiteral("liveEmailsPage"));
            return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
        };

        // The empty page: an empty folder, settled.
        router.go(QStringLiteral("/emails?workspace=1002&folder=junk"));
        if (!waitFor([&] { return pageState() && pageState()->listStatus() == QLatin1String("data"); })) {
            LiveEmailsPageState* s = pageState();
            std::fprintf(stderr, "the empty folder did not show (at %s, session %s, list %s: %s)\n",
                         qPrintable(router.location()), s ? qPrintable(s->sessionStatus()) : "-",
                         s ? qPrintable(s->listStatus()) : "-", s ? qPrintable(s->errorText()) : "-");
            return 1;
        }
        const std::vector<double> idle = frames(view, 120, [] { return true; });
        const double emptyMiB = residentMiB();

        // The first page of the inbox.
        QElapsedTimer first;
        first.start();
        router.go(QStringLiteral("/emails?workspace=1002"));
        // Shown: the rows are in the list, and a frame with them has been swapped to the screen.
        const auto listed = [&] {
            LiveEmailsPageState* s = pageState();
            return s && s->messages()->count() > 0 && findIn(view.rootObject(), QStringLiteral("mailList"));
        };
        bool swappedAfter = false;
        if (waitFor(listed)) {
            const auto swapped = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swappedAfter = true; });
            view.update();
            waitFor([&] { return swappedAfter; });
            QObject::disconnect(swapped);
        }
        const double firstMs = double(first.nsecsElapsed()) / 1e6;
        if (!swappedAfter) {
            LiveEmailsPageState* s = pageState();
            std::fprintf(stderr, "the first page did not show (at %s, list %s, %d rows)\n", qPrintable(router.location()),
                         s ? qPrintable(s->listStatus()) : "-", s ? s->messages()->count() : -1);
            return 1;
        }

        // End to end: a step a frame; at the loaded end the list waits for the next page.
        QQuickItem* list = findIn(view.rootObject(), QStringLiteral("mailList"));
        LiveEmailsPageState* state = pageState();
        const auto atEnd = [&] {
            const double end = list->property("contentHeight").toDouble() + list->property("originY").toDouble() -
                               list->height();
            return list->property("contentY").toDouble() >= end - 1;
        };
        // Which frames took in a page: those are told apart from plain scrolling below.
        std::vector<int> countAtStep;
        const std::vector<double> scrolling = frames(view, 1 << 30, [&] {
            countAtStep.push_back(state->messages()->count());
            if (state->messages()->count() >= messages && atEnd())
                return false;
            const double end = list->property("contentHeight").toDouble() + list->property("originY").toDouble() -
                               list->height();
            list->setProperty("contentY", std::min(end, list->property("contentY").toDouble() + stepPixels));
            return true;
        });
        const double fullMiB = residentMiB();

        std::printf("first page shown: %.0f ms\n", firstMs);
        std::printf("frame time p50: %.2f ms\n", percentile(scrolling, 0.5));
        std::printf("frame time p99: %.2f ms\n", percentile(scrolling, 0.99));
        std::printf("resident memory: %.0f MiB\n", fullMiB);
        std::printf("messages loaded: %d of %s, %zu frames, %d page fetches\n", state->messages()->count(),
                    qPrintable(state->footerText().section(QLatin1Char(' '), 2, 2)), scrolling.size(),
                    state->pageFetches());
        std::vector<double> arriving, plain;
        for (size_t i = 0; i < scrolling.size(); ++i) {
            const bool grew = i + 1 < countAtStep.size() && countAtStep[i + 1] != countAtStep[i];
            (grew ? arriving : plain).push_back(scrolling[i]);
        }
        std::printf("frames that took in a page: %zu, p50 %.2f ms, p99 %.2f ms; other frames p99 %.2f ms\n",
                    arriving.size(), percentile(arriving, 0.5), percentile(arriving, 0.99), percentile(plain, 0.99));
        std::printf("baseline, idle frame of the empty page p50: %.2f ms (scrolling p50 / idle p50: %.2f)\n",
                    percentile(idle, 0.5), percentile(scrolling, 0.5) / std::max(0.001, percentile(idle, 0.5)));
        std::printf("resident memory of the empty page: %.0f MiB; the full list adds %.1f MiB\n", emptyMiB,
                    fullMiB - emptyMiB);
        if (messages >= 100000)
            std::printf("the full list of %d messages adds %.1f MiB (goal <= 40 MiB for 100,000: %s)\n", messages,
                        fullMiB - emptyMiB, fullMiB - emptyMiB <= 40 ? "met" : "missed");
        std::fflush(stdout);
        code = state->messages()->count() >= messages ? 0 : 1;
    }
    QMetaObject::invokeMethod(service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return code;
}
