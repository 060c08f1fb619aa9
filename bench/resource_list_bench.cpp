// Filtering a list of 2,000 resources as the user types: the time of one keystroke in the list
// model (filter, order and reset), beside a baseline in the same run that lower-cases every text at
// each keystroke and comparison (the list's former way). Goal: under 8 ms per keystroke.
#include "features/ridira/resource_catalog.h"
#include "kit/collection_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>
#include <cstdio>

using namespace cr;
using ridira::Json;

namespace {

QList<CollectionEntry> naiveRows(const QList<CollectionEntry>& entries, const QString& query, const QString& sort) {
    const QString q = query.toLower();
    QList<CollectionEntry> rows;
    for (const auto& e : entries)
        if ((e.name + QLatin1Char(' ') + e.detail + QLatin1Char(' ') + e.meta).toLower().contains(q))
            rows.append(e);
    std::stable_sort(rows.begin(), rows.end(), [&sort](const CollectionEntry& a, const CollectionEntry& b) {
        const int c = QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive);
        return sort == QStringLiteral("name-desc") ? c > 0 : c < 0;
    });
    return rows;
}

Json reply(int n) {
    static const char* const words[] = {"alpha", "Beacon", "cobalt", "Delta", "ember", "Fjord", "granite", "Harbor"};
    static const char* const statuses[] = {"running", "deploying:queued", "failed:build_error", "stopped"};
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json::object({{"id", i},
                                     {"publicId", "app_" + std::to_string(i)},
                                     {"name", std::string(words[(i * 7) % 8]) + " service " + std::to_string(i)},
                                     {"visibility", i % 3 == 0 ? "public" : "private_network"},
                                     {"resourceStatus", statuses[i % 4]}}));
    return Json::object({{"applications", list}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = 2000;
    const Json data = reply(n);

    QElapsedTimer timer;
    timer.start();
    QList<CollectionEntry> entries = ridira::entries(QStringLiteral("apps"), QStringLiteral("ws"), data);
    const double convertMs = double(timer.nsecsElapsed()) / 1e6;

    // Typing "service 1", deleting it again, then a word that matches nothing; every step once with
    // each sort order.
    QStringList steps;
    const QString word = QStringLiteral("service 1");
    for (int i = 1; i <= word.size(); ++i)
        steps << word.left(i);
    for (int i = word.size() - 1; i >= 0; --i)
        steps << word.left(i);
    steps << QStringLiteral("z") << QStringLiteral("zz") << QString();

    CollectionListModel model;
    model.setEntries(entries);
    const int rounds = 20;
    std::vector<double> modelTimes, naiveTimes;
    double modelTotal = 0, naiveTotal = 0;
    int keystrokes = 0;
    qsizetype check = 0;
    for (int r = 0; r < rounds; ++r) {
        const QString sort = r % 2 ? QStringLiteral("name-desc") : QStringLiteral("name");
        model.setSort(sort);
        for (const QString& q : steps) {
            timer.restart();
            model.setQuery(q);
            const double m = double(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            check += naiveRows(entries, q, sort).size();
            const double b = double(timer.nsecsElapsed()) / 1e6;
            check -= model.rowCount();
            modelTimes.push_back(m);
            naiveTimes.push_back(b);
            modelTotal += m;
            naiveTotal += b;
            ++keystrokes;
        }
    }
    // The median and the 95th percentile: a loaded machine spoils single keystrokes, not these.
    auto at = [](std::vector<double> v, double share) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(share * double(v.size())))];
    };
    const double modelP95 = at(modelTimes, 0.95), naiveP95 = at(naiveTimes, 0.95);
    std::printf("resource_list_bench: %d resources, %d keystrokes\n", n, keystrokes);
    std::printf("  reply to list entries (once per reply): %.2f ms\n", convertMs);
    std::printf("  list model per keystroke: mean %.3f ms, median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                modelTotal / keystrokes, at(modelTimes, 0.5), modelP95, at(modelTimes, 1.0));
    std::printf("  baseline per keystroke:   mean %.3f ms, median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                naiveTotal / keystrokes, at(naiveTimes, 0.5), naiveP95, at(naiveTimes, 1.0));
    std::printf("  ratio list model / baseline (mean): %.3f\n", modelTotal / naiveTotal);
    std::printf("  goal under 8 ms per keystroke: %s\n", modelP95 < 8.0 ? "met (p95)" : "missed (p95)");
    if (check != 0) {
        std::printf("  the model and the baseline disagree\n");
        return 1;
    }
    return 0;
}
