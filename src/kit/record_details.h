#pragma once

// The generic record view as data: what DataDetails draws for any value. A node is a small fixed
// record ({kind, text, items}); items keep the order of the presented value, which is the label
// table's order.
//   kind "none": text "No data available."
//   kind "list": items are nodes (one card each); empty: text "Nothing here yet."
//   kind "map":  items are {key, label, group, value (text) | node}; empty: text "No summary available."
//   kind "text": text

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

QVariantMap dataDetailsNode(const nlohmann::ordered_json& data);
QVariantMap resourceDetailsNode(const std::optional<nlohmann::ordered_json>& presented);

// The items of one node as the record view shows them: the cards of a list node (itemNode), or the
// labelled values and nested groups of a map node (itemKey, itemLabel, itemGroup, itemValue,
// itemNode for a group).
class DetailItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap node READ node WRITE setNode NOTIFY nodeChanged)
    Q_PROPERTY(int count READ count NOTIFY nodeChanged)
public:
    enum Role { KeyRole = Qt::UserRole + 1, LabelRole, GroupRole, ValueRole, NodeRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantMap node() const { return node_; }
    void setNode(const QVariantMap& node);
    int count() const { return int(items_.size()); }

Q_SIGNALS:
    void nodeChanged();

private:
    QVariantMap node_;
    QVariantList items_;
    bool listNode_ = false;
};

} // namespace cr
