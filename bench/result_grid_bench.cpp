// The result grid with a 1,000 x 50 result: the time from handing the result to the view to the
// first frame that shows it, beside a baseline in the same run that lays out every cell of the same
// result (no bounds). Goal: under 100 ms to the first frame.
#include "app/root_view.h"
#include "core/providers.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace cr;
using Json = nlohmann::ordered_json;

namespace {

Json wideResult(int rows, int columns) {
    Json list = Json::array();
    for (int r = 0; r < rows; ++r) {
        Json row = Json::object();
        for (int c = 0; c < columns; ++c)
            row["metric_" + std::to_string(c)] = c % 5 == 0 ? Json("text " + std::to_string(r * c)) : Json(r * c / 8.0);
        list.push_back(std::move(row));
    }
    return Json::object({{"rows", std::move(list)}, {"rowCount", rows}});
}

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

int itemsUnder(QQuickItem* item) {
    int n = 1;
    for (QQuickItem* child : item->childItems())
        n += itemsUnder(child);
    return n;
}

struct Frame {
    double ms = -1;       // from handing over the result to the first frame swapped after it
    double scriptMs = 0;  // of which handing the result over (its handle, or the baseline's script value)
    int items = 0;        // items under the view's root after that frame
};

Frame firstFrame(QQuickView& view, QQmlComponent& component, const Json& result, bool asHandle) {
    Frame frame;
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return frame;
    }
    item->setParentItem(view.contentItem());
    item->setWidth(view.width());
    item->setZ(1000);
    // Frames are counted on the render thread: a frame counts only if it synchronised after the
    // result was set, so a frame already on its way (the render loop may be threaded) is not taken
    // for the result's.
    std::atomic<int> syncs{0}, frameSync{0}, swappedSync{0};
    auto c1 = QObject::connect(&view, &QQuickWindow::beforeSynchronizing, &view,
                               [&] { frameSync = ++syncs; }, Qt::DirectConnection);
    auto c = QObject::connect(&view, &QQuickWindow::frameSwapped, &view,
                              [&] { swappedSync = frameSync.load(); }, Qt::DirectConnection);
    // Settle the empty item first, so only the result's own work is measured.
    int settled = syncs;
    view.contentItem()->update();
    waitFor([&] { return swappedSync > settled; });
    QElapsedTimer timer;
    timer.start();
    // As the page hands a query's reply over: the form's callback copies the reply into one handle
    // that the sheet passes to the grid's model unconverted. The baseline reads script objects, so
    // it gets them the old way, with that conversion inside its time.
    const QJSValue value =
        asHandle ? jsonHandleJs(*view.engine(), Json(result)) : jsonToJs(*view.engine(), result);
    frame.scriptMs = double(timer.nsecsElapsed()) / 1e6;
    const int before = syncs;
    item->setProperty("result", QVariant::fromValue(value));
    view.contentItem()->update();
    waitFor([&] { return swappedSync > before; });
    frame.ms = double(timer.nsecsElapsed()) / 1e6;
    frame.items = itemsUnder(item);
    QObject::disconnect(c1);
    QObject::disconnect(c);
    delete item;
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ProviderScope scope;
    RootView root(scope);
    QQuickView view;
    view.resize(1280, 800);
    if (!root.load(&view))
        return 1;
    view.show();

    const Json result = wideResult(1000, 50);
    QQmlComponent grid(view.engine());
    grid.setData("import QtQuick\nimport CorvaneRidira.Ridira\nDatabaseResultDetails {}\n", QUrl());
    // The baseline: every cell of the result laid out, as a grid without bounds would.
    QQmlComponent naive(view.engine());
    naive.setData(R"(import QtQuick
Flickable {
    property var result: null
    readonly property var rows: result && result.rows ? result.rows : []
    readonly property var names: rows.length > 0 ? Object.keys(rows[0]) : []
    height: 480
    contentWidth: cells.width
    contentHeight: cells.height
    clip: true
    Grid {
        id: cells
        columns: Math.max(1, names.length)
        Repeater {
            model: rows.length * names.length
            Text {
                width: 220
                text: String(rows[Math.floor(index / names.length)][names[index % names.length]])
            }
        }
    }
}
)", QUrl());

    const int rounds = 7;
    std::vector<double> gridTimes, naiveTimes, scriptTimes;
    int gridItems = -1, naiveItems = 0;
    for (int i = 0; i < rounds; ++i) {
        const Frame g = firstFrame(view, grid, result, true);
        gridTimes.push_back(g.ms);
        scriptTimes.push_back(g.scriptMs);
        gridItems = gridItems < 0 ? g.items : std::min(gridItems, g.items);
        if (i < 3) {
            const Frame n = firstFrame(view, naive, result, false);
            naiveTimes.push_back(n.ms);
            naiveItems = n.items;
        }
    }
    if (std::find(gridTimes.begin(), gridTimes.end(), -1.0) != gridTimes.end() ||
        std::find(naiveTimes.begin(), naiveTimes.end(), -1.0) != naiveTimes.end())
        return 1;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double g = median(gridTimes), n = median(naiveTimes);
    std::printf("result_grid_bench: a result of 1000 rows x 50 columns\n");
    std::printf("  bounded grid, time to first frame: median %.1f ms (worst %.1f ms, %d runs)\n", g,
                *std::max_element(gridTimes.begin(), gridTimes.end()), rounds);
    std::printf("    of which handing the reply over (copy into a handle): median %.1f ms\n", median(scriptTimes));
    std::printf("    items in the grid after its first frame (fewest of the runs): %d\n", gridItems);
    std::printf("  baseline (every cell laid out):   median %.1f ms (%zu runs, %d items)\n", n, naiveTimes.size(),
                naiveItems);
    std::printf("  ratio grid / baseline: %.3f\n", g / n);
    std::printf("  goal under 100 ms to the first frame: %s\n", g < 100 ? "met" : "missed");
    return 0;
}
