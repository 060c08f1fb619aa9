/*
 * Converts a JSON value into a tree of nodes and exposes one node's items as list rows.
 * dataDetailsNode passes the value through resourcePresentation, then resourceDetailsNode walks
 * the result recursively. A nested list or map is stored as a child node inside its parent's item,
 * so showing it takes another model whose node is set to that child.
 */
#include "kit/record_details.h"
#include "core/json_read.h"

#include "core/api/presentation.h"

namespace cr {

using Json = nlohmann::ordered_json;

namespace {
const QString kindKey = QStringLiteral("kind");
const QString textKey = QStringLiteral("text");
const QString itemsKey = QStringLiteral("items");

} // namespace

QVariantMap dataDetailsNode(const Json& data) {
    if (data.is_object() || data.is_array())
        return resourceDetailsNode(resourcePresentation(data));
    // A bare string, number or null at the top level counts as no data; text nodes arise only from
    // scalars handed to resourceDetailsNode.
    return resourceDetailsNode(std::nullopt);
}

QVariantMap resourceDetailsNode(const std::optional<Json>& presented) {
    if (!presented || presented->is_null())
        return {{kindKey, QStringLiteral("none")}, {textKey, QStringLiteral("No data available.")}};
    const Json& v = *presented;
    if (v.is_array()) {
        QVariantList items;
        // A null element still gets its place in the list, as a "none" node.
        for (const Json& e : v)
            items << resourceDetailsNode(e);
        return {{kindKey, QStringLiteral("list")},
                {textKey, QStringLiteral("Nothing here yet.")},
                {itemsKey, items}};
    }
    if (v.is_object()) {
        // The currency is looked up before the loop because it may come after the amounts it
        // applies to. Each map uses its own: a nested map without one does not inherit its
        // parent's.
        std::optional<QString> currency;
        if (auto c = v.find("currency"); c != v.end() && !c->is_null())
            currency = json::text(*c);
        QVariantList items;
        for (auto it = v.begin(); it != v.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            const QString label = resourceFieldLabel(key);
            // An empty label leaves the field out of the view, together with anything nested in
            // it.
            if (label.isEmpty())
                continue;
            QVariantMap item{{QStringLiteral("key"), key}, {QStringLiteral("label"), label}};
            if (it->is_array() || it->is_object()) {
                item.insert(QStringLiteral("group"), true);
                // The nested value is walked as it stands, without a second pass through
                // resourcePresentation.
                item.insert(QStringLiteral("node"), resourceDetailsNode(*it));
            } else {
                item.insert(QStringLiteral("group"), false);
                item.insert(QStringLiteral("value"), resourceDisplayValue(key, *it, currency));
            }
            items << item;
        }
        return {{kindKey, QStringLiteral("map")},
                {textKey, QStringLiteral("No summary available.")},
                {itemsKey, items}};
    }
    return {{kindKey, QStringLiteral("text")}, {textKey, json::text(v)}};
}

int DetailItemsModel::rowCount(const QModelIndex& parent) const {
    // Rows exist only under the invisible root, as a flat list model requires.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant DetailItemsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariantMap item = items_.at(index.row()).toMap();
    // An item of a list is itself a node, so it is returned whole and the other roles have no
    // value.
    if (listNode_)
        return role == NodeRole ? QVariant(item) : QVariant();
    switch (role) {
    case KeyRole:
        return item.value(QStringLiteral("key")).toString();
    case Qt::DisplayRole:
    case LabelRole:
        return item.value(QStringLiteral("label")).toString();
    case GroupRole:
        return item.value(QStringLiteral("group")).toBool();
    case ValueRole:
        // Groups carry no value and plain values carry no node, so the role that does not apply
        // gives an empty string or an empty map.
        return item.value(QStringLiteral("value")).toString();
    case NodeRole:
        return item.value(QStringLiteral("node")).toMap();
    default:
        return {};
    }
}

QHash<int, QByteArray> DetailItemsModel::roleNames() const {
    return {{KeyRole, "itemKey"},
            {LabelRole, "itemLabel"},
            {GroupRole, "itemGroup"},
            {ValueRole, "itemValue"},
            {NodeRole, "itemNode"}};
}

void DetailItemsModel::setNode(const QVariantMap& node) {
    // An equal node is ignored, which spares the view a reset that would rebuild its delegates.
    if (node == node_)
        return;
    // The kind flag and the items have to change together inside the reset, because data() uses
    // the flag to decide how to read an item.
    beginResetModel();
    node_ = node;
    const QString kind = node.value(kindKey).toString();
    listNode_ = kind == QLatin1String("list");
    // Nodes of kind "none" and "text" have no rows; their message is read from the node itself.
    items_ = listNode_ || kind == QLatin1String("map") ? node.value(itemsKey).toList() : QVariantList();
    endResetModel();
    Q_EMIT nodeChanged();
}

} // namespace cr
