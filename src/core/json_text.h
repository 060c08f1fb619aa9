#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace cr {

// The plain text form of a JSON value: a string as it stands, a number or boolean as written, and
// the empty text for null or a missing member; arrays and objects as compact JSON.
QString jsonText(const nlohmann::ordered_json& value);
// The member's text form; empty when value is not an object or lacks the member.
QString jsonMemberText(const nlohmann::ordered_json& value, const char* key);

} // namespace cr
