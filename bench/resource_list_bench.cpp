// Filtering a list of 2,000 resources as the user types: the time of one keystroke in the list
// model (filter, order and reset), beside a baseline in the same run: Qt's plain filtered list view
// of the same rows (a QSortFilterProxyModel over a QStandardItemModel, filtering the same text
// without regard to case and keeping the rows sorted by name). Goal: under 8 ms per keystroke.
#include "features/ridira/resource_catalog.h"
#include "kit/collection_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <vector>
#include <cstdio>

using namespace cr;
using ridira::Json;

namespace {

constexpr int searchTextRole = Qt::UserRole + 1;

// The baseline's rows: the name to show and sort by, and the text a query is looked for in.
void fillPlain(QStandardItemModel* rows, const QList<CollectionEntry>& entries) {
    for (const auto& e : entries) {
        auto* item = new QStandardItem(e.name);
        item->setData(e.name + QLatin1Char(' ') + e.detail + QLatin1Char(' ') + e.meta, searchTextRole);
        rows->appendRow(item);
    }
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
    QStandardItemModel plainRows;
    fillPlain(&plainRows, entries);
    QSortFilterProxyModel plain;
    plain.setSourceModel(&plainRows);
    plain.setFilterRole(searchTextRole);
    plain.setFilterCaseSensitivity(Qt::CaseInsensitive);
    plain.setSortCaseSensitivity(Qt::CaseInsensitive);
    plain.sort(0);
    const int rounds = 20;
    std::vector<double> modelTimes, plainTimes;
    double modelTotal = 0, plainTotal = 0;
    int keystrokes = 0;
    qsizetype check = 0;
    for (int r = 0; r < rounds; ++r) {
        const QString sort = r % 2 ? QStringLiteral("name-desc") : QStringLiteral("name");
        model.setSort(sort);
        plain.sort(0, sort == QStringLiteral("name-desc") ? Qt::DescendingOrder : Qt::AscendingOrder);
        for (const QString& q : steps) {
            timer.restart();
            model.setQuery(q);
            const double m = double(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            plain.setFilterFixedString(q);
            check += plain.rowCount();
            const double b = double(timer.nsecsElapsed()) / 1e6;
            check -= model.rowCount();
            modelTimes.push_back(m);
            plainTimes.push_back(b);
            modelTotal += m;
            plainTotal += b;
            ++keystrokes;
        }
    }
    // The median and the 95th percentile: a loaded machine spoils single keystrokes, not these.
    auto at = [](std::vector<double> v, double share) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(share * double(v.size())))];
    };
    const double modelP95 = at(modelTimes, 0.95), plainP95 = at(plainTimes, 0.95);
    std::printf("resource_list_bench: %d resources, %d keystrokes\n", n, keystrokes);
    std::printf("  reply to list entries (once per reply): %.2f ms\n", convertMs);
    std::printf("  list model per keystroke: mean %.3f ms, median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                modelTotal / keystrokes, at(modelTimes, 0.5), modelP95, at(modelTimes, 1.0));
    std::printf("  plain filtered view:      mean %.3f ms, median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                plainTotal / keystrokes, at(plainTimes, 0.5), plainP95, at(plainTimes, 1.0));
    std::printf("  ratio list model / plain filtered view (mean): %.3f\n", modelTotal / plainTotal);
    std::printf("  goal under 8 ms per keystroke: %s\n", modelP95 < 8.0 ? "met (p95)" : "missed (p95)");
    if (check != 0) {
        std::printf("  the model and the plain filtered view disagree\n");
        return 1;
    }
    return 0;
}
