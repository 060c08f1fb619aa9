/*
 * Holds the width rules as pure functions in kitlayout and exposes them to QML through Kit, whose
 * methods translate script arguments and results. Every breakpoint test includes the named width
 * in the wider layout, so 600 already gets the wider padding. Script values go through jsToJson
 * before formatting.
 */
#include "kit/kit_layout.h"

#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "kit/record_details.h"

#include <algorithm>
#include <cmath>

namespace cr {

int kitlayout::pageSidePadding(double width) {
    return width < 600 ? 16 : width < 1000 ? 24 : 32;
}
int kitlayout::pageTopPadding(double width) {
    return width < 600 ? 20 : 28;
}

QList<kitlayout::ChildGroup> kitlayout::pairChildren(const QList<ChildKind>& kinds, bool pairCards,
                                                     double width) {
    QList<ChildGroup> groups;
    const int n = int(kinds.size());
    if (width < 720) {
        for (int i = 0; i < n; ++i)
            groups.append({i, 1, false});
        return groups;
    }
    // With pairCards off, a plain card stands alone and also ends a run of sections.
    auto joins = [&](ChildKind k) {
        return k == ChildKind::Section || (pairCards && k == ChildKind::PlainCard);
    };
    for (int i = 0; i < n;) {
        if (!joins(kinds[i])) {
            groups.append({i, 1, false});
            ++i;
            continue;
        }
        // Takes the longest run of joining children. Section, Section, Other at width 800 gives
        // {0, 2, paired} and {2, 1}; a run of one stays unpaired. The groups cover each child
        // once, in order.
        int end = i;
        while (end < n && joins(kinds[end]))
            ++end;
        groups.append({i, end - i, end - i >= 2});
        i = end;
    }
    return groups;
}

// n columns need n * minWidth + 16 * (n - 1), which gives this formula. Width 1000 with minimum
// 300 is 1016 / 316, so 3 columns. The inner max keeps the clamp's upper bound from falling below
// its lower one.
int kitlayout::responsiveColumns(double width, double minWidth, int maxColumns) {
    const int columns = int(std::floor((width + 16) / (minWidth + 16)));
    return std::clamp(columns, 1, std::max(1, maxColumns));
}

// Takes the 16 px gaps off before dividing: 1000 in 3 columns gives about 322.7 each. columns must
// be at least 1.
double kitlayout::responsiveBoxWidth(double width, int columns) {
    return (width - 16.0 * (columns - 1)) / columns;
}

// Text enlarged beyond 1.5 turns the table off at any width.
bool kitlayout::collectionTableMode(double width, double textScale) {
    return width >= 760 && textScale <= 1.5;
}

double kitlayout::formInputWidth(double width, bool fullWidth) {
    return width >= 680 && !fullWidth ? (width - 16) / 2 : width;
}

// Matches the status exactly, case included; a status not listed gets the green.
QColor kitlayout::statusBadgeColor(const QString& status) {
    static const QStringList amber = {QStringLiteral("Stopped"), QStringLiteral("Needs verification"),
                                      QStringLiteral("Pending"), QStringLiteral("Failed")};
    return amber.contains(status) ? QColor(0xB8, 0x82, 0x26) : QColor(0x21, 0xA6, 0x75);
}

QVariantList Kit::pairChildren(const QStringList& kinds, bool pairCards, double width) const {
    QList<kitlayout::ChildKind> list;
    for (const QString& k : kinds)
        list << (k == QStringLiteral("section") ? kitlayout::ChildKind::Section
                 : k == QStringLiteral("card")  ? kitlayout::ChildKind::PlainCard
                                                : kitlayout::ChildKind::Other);
    QVariantList out;
    for (const auto& g : kitlayout::pairChildren(list, pairCards, width))
        out << QVariantMap{{QStringLiteral("first"), g.first},
                           {QStringLiteral("count"), g.count},
                           {QStringLiteral("paired"), g.paired}};
    return out;
}

QString Kit::storageSize(const QJSValue& value) const {
    return cr::storageSize(jsToJson(value));
}
QString Kit::readable(const QString& key) const {
    return cr::readable(key);
}
QVariantMap Kit::details(const QJSValue& value) const {
    return dataDetailsNode(jsToJson(value));
}

} // namespace cr
