#pragma once

// The rows of a collection list: the page hands over every entry with its search text and sort key;
// the model keeps the matching rows in order and says which columns exist. It never changes entries.

#include <QAbstractListModel>
#include <QJSValue>
#include <QQmlEngine>

#include <functional>

namespace cr {

struct CollectionEntry {
    QString id;
    QString name;
    QString detail;
    QString meta;
    QString icon; // an icon name of the kit
    std::function<void()> onOpen;
    bool hasMenu = false; // the page draws the row's trailing menu for this id
    double size = 0;
    bool firstGroup = false;

    static CollectionEntry fromJs(const QJSValue& value);
};

// The visible rows in order: entries whose joined name, detail and meta contain the query (both in
// lower case; the query untrimmed), first group first, then by sort ("size", "name-desc", else name).
QList<CollectionEntry> visibleCollectionRows(const QList<CollectionEntry>& entries, const QString& query,
                                             const QString& sort);
// The lower-case texts that filter and order an entry, made once per entry rather than per keystroke
// and comparison.
struct CollectionKeys {
    QString haystack;
    QString name;
};
CollectionKeys collectionKeys(const CollectionEntry& entry);
QList<CollectionEntry> visibleCollectionRows(const QList<CollectionEntry>& entries,
                                             const QList<CollectionKeys>& keys, const QString& query,
                                             const QString& sort);

// Entry indices sorted by sort: the first group, then by size or by lower-case name.
QList<qsizetype> collectionOrder(const QList<CollectionEntry>& entries, const QList<CollectionKeys>& keys,
                                 const QString& sort);

class CollectionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // A list of plain objects {id, name, detail, meta, icon, size, first, menu}; pages in C++ use
    // setEntries.
    Q_PROPERTY(QJSValue entries READ entriesJs WRITE setEntriesJs NOTIFY entriesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(QString emptyTitle MEMBER emptyTitle_ NOTIFY rowsChanged)
    Q_PROPERTY(QString emptyMessage MEMBER emptyMessage_ NOTIFY rowsChanged)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY rowsChanged)
    Q_PROPERTY(bool hasDetailColumn READ hasDetailColumn NOTIFY rowsChanged)
    Q_PROPERTY(bool hasMetaColumn READ hasMetaColumn NOTIFY rowsChanged)
    Q_PROPERTY(QString shownEmptyTitle READ shownEmptyTitle NOTIFY rowsChanged)
    Q_PROPERTY(QString shownEmptyMessage READ shownEmptyMessage NOTIFY rowsChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DetailRole,
        MetaRole,
        SubtitleRole,
        IconRole,
        SizeRole,
        FirstGroupRole,
        HasMenuRole
    };
    Q_ENUM(Role)

    explicit CollectionListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setEntries(QList<CollectionEntry> entries);
    const QList<CollectionEntry>& entries() const { return entries_; }
    QJSValue entriesJs() const { return entriesJs_; }
    void setEntriesJs(const QJSValue& value);
    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString sort() const { return sort_; }
    void setSort(const QString& sort);

    int count() const { return int(rows_.size()); }
    QString countText() const;
    bool hasDetailColumn() const;
    bool hasMetaColumn() const;
    QString shownEmptyTitle() const;
    QString shownEmptyMessage() const;

    // Runs the row's open action and tells the page.
    Q_INVOKABLE void open(int row);

Q_SIGNALS:
    void entriesChanged();
    void queryChanged();
    void sortChanged();
    void rowsChanged();
    void opened(const QString& id);

private:
    void rebuild();
    void reorder();
    QList<qsizetype> matching() const;

    QList<CollectionEntry> entries_;
    QList<CollectionKeys> keys_;
    QList<qsizetype> order_; // entry indices in the sort order
    QList<qsizetype> shown_; // positions in order_ of the rows shown
    QJSValue entriesJs_;
    QList<CollectionEntry> rows_;
    QString query_;
    QString sort_ = QStringLiteral("name");
    QString emptyTitle_;
    QString emptyMessage_;
};

} // namespace cr
