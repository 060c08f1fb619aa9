/*
 * Filters and sorts a list of entries for a view. Entries and their lower-case keys are stored in
 * parallel; order_ holds entry indices in sort order, shown_ holds the positions in order_ that
 * match the query, and rows_ holds copies of those entries for data and open. New entries or a new
 * sort recompute all of this under a model reset, while a new query keeps the order and edits only
 * the rows that differ.
 */
#include "kit/collection_list_model.h"

#include <algorithm>

namespace cr {

CollectionEntry CollectionEntry::fromJs(const QJSValue& v) {
    CollectionEntry e;
    // Missing and null properties become empty texts, because toString would turn them into the
    // words "undefined" and "null".
    auto text = [&](const char* name) {
        const QJSValue p = v.property(QString::fromLatin1(name));
        return p.isUndefined() || p.isNull() ? QString() : p.toString();
    };
    e.id = text("id");
    e.name = text("name");
    e.detail = text("detail");
    e.meta = text("meta");
    e.icon = text("icon");
    const QJSValue size = v.property(QStringLiteral("size"));
    e.size = size.isNumber() ? size.toNumber() : 0;
    // Either spelling of the flag puts the entry in the first group.
    e.firstGroup =
        v.property(QStringLiteral("first")).toBool() || v.property(QStringLiteral("firstGroup")).toBool();
    e.hasMenu = v.property(QStringLiteral("menu")).toBool();
    const QJSValue onOpen = v.property(QStringLiteral("onOpen"));
    if (onOpen.isCallable())
        e.onOpen = [onOpen]() mutable { onOpen.call(); };
    return e;
}

// The spaces keep the fields apart but are searchable too: name "Report" with detail "PDF" gives
// "report pdf ", so the query "t p" matches across the two.
CollectionKeys collectionKeys(const CollectionEntry& e) {
    return {(e.name + QLatin1Char(' ') + e.detail + QLatin1Char(' ') + e.meta).toLower(), e.name.toLower()};
}

QList<CollectionEntry> visibleCollectionRows(const QList<CollectionEntry>& entries, const QString& query,
                                             const QString& sort) {
    QList<CollectionKeys> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries)
        keys.append(collectionKeys(e));
    return visibleCollectionRows(entries, keys, query, sort);
}

QList<qsizetype> collectionOrder(const QList<CollectionEntry>& entries, const QList<CollectionKeys>& keys,
                                 const QString& sort) {
    QList<qsizetype> order(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        order[i] = i;
    const bool bySize = sort == QStringLiteral("size");
    const bool descending = sort == QStringLiteral("name-desc");
    // Group membership is compared before anything else, so the first group stays on top in a
    // descending sort as well. Sizes run from largest to smallest. Entries that compare equal keep
    // their given order through the stable sort, and the comparisons are strict because the
    // algorithm requires that equal elements are not ordered before each other.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        const CollectionEntry& a = entries.at(x);
        const CollectionEntry& b = entries.at(y);
        if (a.firstGroup != b.firstGroup)
            return a.firstGroup;
        if (bySize)
            return a.size > b.size;
        // By character codes of the lower-case names, not by locale.
        const int c = QString::compare(keys.at(x).name, keys.at(y).name, Qt::CaseSensitive);
        return descending ? c > 0 : c < 0;
    });
    return order;
}

QList<CollectionEntry> visibleCollectionRows(const QList<CollectionEntry>& entries,
                                             const QList<CollectionKeys>& keys, const QString& query,
                                             const QString& sort) {
    const QString q = query.toLower();
    QList<CollectionEntry> rows;
    for (qsizetype i : collectionOrder(entries, keys, sort))
        if (keys.at(i).haystack.contains(q))
            rows.append(entries.at(i));
    return rows;
}

CollectionListModel::CollectionListModel(QObject* parent) : QAbstractListModel(parent) {}

int CollectionListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which would be a row, has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CollectionListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CollectionEntry& e = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return e.name;
    case IdRole:
        return e.id;
    case DetailRole:
        return e.detail;
    case MetaRole:
        return e.meta;
    // Only the texts present are joined, so a lone detail or meta carries no separator.
    case SubtitleRole: {
        QStringList parts;
        if (!e.detail.isEmpty())
            parts << e.detail;
        if (!e.meta.isEmpty())
            parts << e.meta;
        return parts.join(QStringLiteral(" · "));
    }
    case IconRole:
        return e.icon;
    case SizeRole:
        return e.size;
    case FirstGroupRole:
        return e.firstGroup;
    case HasMenuRole:
        return e.hasMenu;
    default:
        return {};
    }
}

QHash<int, QByteArray> CollectionListModel::roleNames() const {
    return {{IdRole, "entryId"},        {NameRole, "name"},
            {DetailRole, "detail"},     {MetaRole, "meta"},
            {SubtitleRole, "subtitle"}, {IconRole, "icon"},
            {SizeRole, "size"},         {FirstGroupRole, "firstGroup"},
            {HasMenuRole, "hasMenu"}};
}

void CollectionListModel::setEntries(QList<CollectionEntry> entries) {
    entries_ = std::move(entries);
    // Keys must line up with entries_ index by index before reorder runs, since sorting and
    // matching look both up with the same index.
    keys_.clear();
    keys_.reserve(entries_.size());
    for (const auto& e : entries_)
        keys_.append(collectionKeys(e));
    reorder();
}

void CollectionListModel::setEntriesJs(const QJSValue& value) {
    entriesJs_ = value;
    QList<CollectionEntry> list;
    // A value without a length yields 0 and so an empty list.
    const int n = value.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i)
        list.append(CollectionEntry::fromJs(value.property(quint32(i))));
    Q_EMIT entriesChanged();
    setEntries(std::move(list));
}

void CollectionListModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    Q_EMIT queryChanged();
    rebuild();
}

void CollectionListModel::setSort(const QString& sort) {
    if (sort == sort_)
        return;
    sort_ = sort;
    Q_EMIT sortChanged();
    reorder();
}

// Walks order_ from the front, so the positions come out ascending, which rebuild's merge relies
// on. An empty query is contained in every text and matches all entries.
QList<qsizetype> CollectionListModel::matching() const {
    const QString q = query_.toLower();
    QList<qsizetype> out;
    for (qsizetype p = 0; p < order_.size(); ++p)
        if (keys_.at(order_.at(p)).haystack.contains(q))
            out.append(p);
    return out;
}

void CollectionListModel::reorder() {
    // The positions in shown_ mean something only for the order_ they were computed from, so both
    // are replaced together inside one reset.
    beginResetModel();
    order_ = collectionOrder(entries_, keys_, sort_);
    shown_ = matching();
    rows_.clear();
    rows_.reserve(shown_.size());
    for (qsizetype p : shown_)
        rows_.append(entries_.at(order_.at(p)));
    endResetModel();
    Q_EMIT rowsChanged();
}

// A new query over the same entries and order: both row sets are ascending positions in the order,
// so a merge removes and inserts only the rows that change, and the view keeps every other row.
void CollectionListModel::rebuild() {
    const QList<qsizetype> next = matching();
    const QList<qsizetype>& old = shown_;
    // o and n walk the old and new positions, and row is the matching place in rows_ as edited so
    // far. With old {0,2,3} and next {0,1,3}, position 0 stays, 1 is inserted at row 1, 2 is
    // removed from row 2, and 3 stays.
    qsizetype o = 0, n = 0, row = 0;
    while (o < old.size() || n < next.size()) {
        if (o < old.size() && n < next.size() && old.at(o) == next.at(n)) {
            ++o, ++n, ++row;
            continue;
        }
        // A run of old positions below the next wanted one goes in a single removal; row stays put
        // because the following rows move up into its place.
        if (n >= next.size() || (o < old.size() && old.at(o) < next.at(n))) {
            qsizetype k = o;
            while (k < old.size() && (n >= next.size() || old.at(k) < next.at(n)))
                ++k;
            beginRemoveRows({}, int(row), int(row + (k - o) - 1));
            rows_.remove(row, k - o);
            endRemoveRows();
            o = k;
        } else {
            // Likewise, new positions below the next old one form a single insertion, after which
            // row steps past them.
            qsizetype k = n;
            while (k < next.size() && (o >= old.size() || next.at(k) < old.at(o)))
                ++k;
            beginInsertRows({}, int(row), int(row + (k - n) - 1));
            for (qsizetype i = n; i < k; ++i)
                rows_.insert(row + (i - n), entries_.at(order_.at(next.at(i))));
            endInsertRows();
            row += k - n;
            n = k;
        }
    }
    // old refers to shown_, so the assignment has to wait until the merge is done.
    shown_ = next;
    // Sent even when no row changed, because the empty-state texts depend on the query and notify
    // through this signal.
    Q_EMIT rowsChanged();
}

QString CollectionListModel::countText() const {
    return QString::number(count()) + (count() == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// Looks at all entries rather than the shown rows, so a search does not make a column come and go.
bool CollectionListModel::hasDetailColumn() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e.detail.isEmpty(); });
}

bool CollectionListModel::hasMetaColumn() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e.meta.isEmpty(); });
}

QString CollectionListModel::shownEmptyTitle() const {
    return query_.isEmpty() ? emptyTitle_ : QStringLiteral("No matching items");
}

QString CollectionListModel::shownEmptyMessage() const {
    return query_.isEmpty() ? emptyMessage_ : QStringLiteral("Try another name or clear your search.");
}

// The row counts within the shown rows, and one out of range is ignored. The action runs before
// the signal.
void CollectionListModel::open(int row) {
    if (row < 0 || row >= rows_.size())
        return;
    const CollectionEntry e = rows_.at(row); // the action may rebuild the list
    if (e.onOpen)
        e.onOpen();
    Q_EMIT opened(e.id);
}

} // namespace cr
