#pragma once

// The kit's layout rules by width (breakpoints 600, 680, 720, 760 and 1000) and the few values QML
// asks of C++, behind the Kit singleton.

#include <QColor>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

namespace cr {

namespace kitlayout {
// Page padding at the width offered to the page.
int pageSidePadding(double width);
int pageTopPadding(double width);
inline constexpr int pageBottomPadding = 32;

// How a child of a page takes part in card pairing.
enum class ChildKind { Section, PlainCard, Other };
// One member of the page column: a single child, or a run of cards set two per row.
struct ChildGroup {
    int first = 0;
    int count = 1;
    bool paired = false;
};
QList<ChildGroup> pairChildren(const QList<ChildKind>& kinds, bool pairCards, double width);

// Grid columns: floor((width + 16) / (minWidth + 16)) kept within 1 .. maxColumns, and the box width.
int responsiveColumns(double width, double minWidth, int maxColumns);
double responsiveBoxWidth(double width, int columns);

bool collectionTableMode(double width, double textScale);
// A form input's width: half (less the gap) from 680, else full; switches and multiline always full.
double formInputWidth(double width, bool fullWidth);

QColor statusBadgeColor(const QString& status);
} // namespace kitlayout

class Kit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE int pageSidePadding(double width) const { return kitlayout::pageSidePadding(width); }
    Q_INVOKABLE int pageTopPadding(double width) const { return kitlayout::pageTopPadding(width); }
    // kinds: "section", "card" or anything else; result: [{first, count, paired}] in order.
    Q_INVOKABLE QVariantList pairChildren(const QStringList& kinds, bool pairCards, double width) const;
    Q_INVOKABLE int responsiveColumns(double width, double minWidth, int maxColumns) const {
        return kitlayout::responsiveColumns(width, minWidth, maxColumns);
    }
    Q_INVOKABLE double responsiveBoxWidth(double width, int columns) const {
        return kitlayout::responsiveBoxWidth(width, columns);
    }
    Q_INVOKABLE bool collectionTableMode(double width, double textScale) const {
        return kitlayout::collectionTableMode(width, textScale);
    }
    Q_INVOKABLE double formInputWidth(double width, bool fullWidth) const {
        return kitlayout::formInputWidth(width, fullWidth);
    }
    Q_INVOKABLE QColor statusBadgeColor(const QString& status) const {
        return kitlayout::statusBadgeColor(status);
    }
    Q_INVOKABLE QString storageSize(const QJSValue& value) const;
    Q_INVOKABLE QString readable(const QString& key) const;
    // The record view of any value, as DataDetails draws it.
    Q_INVOKABLE QVariantMap details(const QJSValue& value) const;
};

} // namespace cr
