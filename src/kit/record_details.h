#pragma once

// The generic record view as data: what DataDetails draws for any value. A node is a small fixed
// record ({kind, text, items}); items keep the order of the presented value, which is the label
// table's order.
//   kind "none": text "No data available."
//   kind "list": items are nodes (one card each); empty: text "Nothing here yet."
//   kind "map":  items are {key, label, group, value (text) | node}; empty: text "No summary available."
//   kind "text": text

#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

QVariantMap dataDetailsNode(const nlohmann::ordered_json& data);
QVariantMap resourceDetailsNode(const std::optional<nlohmann::ordered_json>& presented);

} // namespace cr
