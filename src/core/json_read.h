#pragma once

// The one way our code reads values out of the service's JSON. An absent member, null and a value
// of another kind all read as "nothing": the empty text, no number, no flag, the empty list. Text
// keeps a string as it stands, writes a number or a flag as JSON does, and writes a list or a map as
// compact JSON.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr::json {

using Json = nlohmann::ordered_json;

// The member of an object, or null when value is no object or lacks it.
const Json* member(const Json& value, const char* key);

QString text(const Json& value);
QString text(const Json& object, const char* key);
// Only a string counts; anything else is none.
std::optional<QString> string(const Json& value);
std::optional<QString> string(const Json& object, const char* key);
// A JSON number (integer or not); a numeric string is not one.
std::optional<double> number(const Json& value);
std::optional<double> number(const Json& object, const char* key);
// A whole JSON number that fits 64 bits.
std::optional<qint64> integer(const Json& value);
std::optional<qint64> integer(const Json& object, const char* key);
std::optional<bool> boolean(const Json& value);
std::optional<bool> boolean(const Json& object, const char* key);
// The array itself, or an empty array.
const Json& list(const Json& value);
const Json& list(const Json& object, const char* key);

} // namespace cr::json
