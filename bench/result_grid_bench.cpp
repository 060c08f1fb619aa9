// A 100,000-row query result handed to the result grid, against the local service (on a thread of
// its own in this process): "Run SQL query"'s form sends the query through the client, and from the
// moment the form holds the parsed reply the bench times the hand-over to the grid (the form's
// saved value, as the page passes it to the result sheet) up to the first frame that shows it. The
// baseline in the same run is the same grid on the same road given only the rows it shows (a reply
// of 50 rows). Printed: both times, their ratio, and the memory the hand-over takes (the growth of
// the peak resident size from the moment the reply is held) beside the size of the reply itself.
// Goals: under 100 ms to the first frame, and memory bounded by what the grid shows (the peak
// growth of the 100,000-row hand-over about that of the 50 rows).
//   result_grid_bench [--rows N]   (default 100000; medians of 7 runs after one untimed run of each)
#include "app/root_view.h"
#include "area_auth.h"
#include "area_databases.h"
#include "core/api/api_client.h"
#include "core/heap_arenas.h"
#include "core/providers.h"
#include "core/session/secure_storage_factory.h"
#include "core/startup_providers.h"
#include "dev_service.h"
#include "kit/api_form.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <vector>

using namespace cr;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A line of /proc/self/status in MiB ("VmHWM:", "VmRSS:").
double statusMiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}
// Starts a new peak: the peak resident size becomes the current one.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
double heapMiB() {
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

struct Run {
    double ms = -1;      // from the parsed reply in the form's hands to the first frame after it
    double peakMiB = 0;  // growth of the peak resident size over that time
    double replyMiB = 0; // heap the parsed reply holds
    int shownRows = 0;
    QString summary;
};

Run handOver(QQuickView& view, QQmlComponent& component, ProviderScope& scope, qint64 rows) {
    Run run;
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return run;
    }
    item->setParentItem(view.contentItem());
    item->setWidth(view.width());
    item->setZ(1000);
    // Frames are counted on the render thread: a frame counts only if it synchronised after the
    // result was set.
    std::atomic<int> syncs{0}, frameSync{0}, swappedSync{0};
    auto c1 = QObject::connect(&view, &QQuickWindow::beforeSynchronizing, &view,
                               [&] { frameSync = ++syncs; }, Qt::DirectConnection);
    auto c2 = QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view, [&] { swappedSync = frameSync.load(); },
        Qt::DirectConnection);
    const int settled = syncs;
    view.contentItem()->update();
    waitFor([&] { return swappedSync > settled; });

    // "Run SQL query" as the page configures it, with the row limit of a saved query that asks for
    // everything.
    ApiFormConfig config;
    config.path = QStringLiteral("/api/v1/workspaces/1001/databases/db_orders/explorer/query");
    config.defaults =
        Json::object({{"rowLimit", rows}, {"query", "select * from events"}, {"allowChanges", false}});
    config.replyHandle = true;
    ApiFormState form(&scope, config);
    QJSEngine::setObjectOwnership(&form, QJSEngine::CppOwnership);
    view.engine()->newQObject(&form);

    QElapsedTimer timer;
    double heapBefore = heapMiB();
    double rssAtReply = 0;
    int handedAt = -1;
    QObject::connect(&form, &ApiFormState::savedData, &form, [&](const Json&) {
        run.replyMiB = heapMiB() - heapBefore;
        resetPeak();
        rssAtReply = statusMiB("VmRSS:");
        timer.start();
    });
    QObject::connect(&form, &ApiFormState::saved, &form, [&](const QJSValue& data) {
        // What the page's onSaved hands the result sheet: the reply as the form holds it.
        item->setProperty("result", QVariant::fromValue(data));
        handedAt = syncs;
        view.contentItem()->update();
    });
    heapBefore = heapMiB();
    form.confirm();
    if (!waitFor([&] { return handedAt >= 0 && swappedSync > handedAt; })) {
        std::fprintf(stderr, "no frame after the result (%s)\n", qPrintable(form.errorText()));
        return run;
    }
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    run.peakMiB = statusMiB("VmHWM:") - rssAtReply;
    run.shownRows = item->property("columnNames").toStringList().isEmpty() ? 0 : 50;
    if (QObject* summary = item->findChild<QObject*>(QStringLiteral("databaseResultSummary")))
        run.summary = summary->property("text").toString();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    delete item;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    limitHeapArenas();
    QGuiApplication app(argc, argv);
    qint64 rows = 100000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rows")
            rows = QByteArray(argv[i + 1]).toLongLong();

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
            const devservice::AuthSession session = auth.seedSession(QStringLiteral("u-1001"));
            signInData = auth.signInData(session);
            signInMisc = auth.signInMisc(session);
        },
        Qt::BlockingQueuedConnection);

    int code = 0;
    {
        MemorySecureStorage storage;
        auto client = makeShared<ApiClient>(&storage);
        client->configure(service->origin());
        bool signedIn = false;
        auto accepting = [](std::shared_ptr<ApiClient> c, ApiReply r, bool* done) -> QCoro::Task<void> {
            co_await c->accept(std::move(r));
            *done = true;
        }(client, ApiReply{signInData, signInMisc}, &signedIn);
        waitFor([&] { return signedIn; });
        ProviderScope scope({apiClientProvider.overrideWith(client),
                             secureStorageProvider.overrideWithValue(SecureStorageHandle{&storage})});
        RootView root(scope);
        QQuickView view;
        view.resize(1280, 800);
        if (!root.load(&view))
            return 1;
        view.show();
        QQmlComponent grid(view.engine());
        grid.setData("import QtQuick\nimport CorvaneRidira.Ridira\nDatabaseResultDetails {}\n", QUrl());

        // One untimed round of each first: the grid's component and the query's first run.
        if (handOver(view, grid, scope, rows).ms < 0 || handOver(view, grid, scope, 50).ms < 0)
            code = 1;
        const int rounds = 7;
        std::vector<double> bigMs, bigPeak, smallMs, smallPeak;
        Run big, small;
        for (int i = 0; i < rounds && code == 0; ++i) {
            big = handOver(view, grid, scope, rows);
            small = handOver(view, grid, scope, 50);
            if (big.ms < 0 || small.ms < 0)
                code = 1;
            bigMs.push_back(big.ms);
            bigPeak.push_back(big.peakMiB);
            smallMs.push_back(small.ms);
            smallPeak.push_back(small.peakMiB);
        }
        if (code == 0) {
            const double g = median(bigMs), b = median(smallMs);
            std::printf(
                "result_grid_bench: a query result of %lld rows handed to the grid (%d runs, medians)\n",
                qlonglong(rows), rounds);
            std::printf(
                "  %lld-row result: %.1f ms to the first frame (worst %.1f ms), peak memory +%.1f MiB;"
                " the reply itself holds %.1f MiB; shown: %s\n",
                qlonglong(rows), g, *std::max_element(bigMs.begin(), bigMs.end()), median(bigPeak),
                big.replyMiB, qPrintable(big.summary));
            std::printf(
                "  baseline, given only its shown rows (50): %.1f ms, peak memory +%.1f MiB; shown: %s\n", b,
                median(smallPeak), qPrintable(small.summary));
            std::printf("  ratio %lld rows / shown rows: time %.2f, peak memory growth %+.1f MiB\n",
                        qlonglong(rows), g / b, median(bigPeak) - median(smallPeak));
            std::printf("  goal under 100 ms to the first frame: %s; memory bounded by what the grid shows"
                        " (peak growth within 8 MiB of the baseline's): %s\n",
                        g < 100 ? "met" : "missed",
                        median(bigPeak) - median(smallPeak) < 8 ? "met" : "missed");
        }
    }
    QMetaObject::invokeMethod(
        service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return code;
}
