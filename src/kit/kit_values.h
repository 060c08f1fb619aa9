#pragma once

// Value helpers of the interface kit: byte counts, captions made from API keys, the rows of a reply
// and the one number syntax of form inputs.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace cr {

// "1.5 KB": the value's text form read as a number (0 when it is not one), in B, KB, MB or GB.
QString storageSize(const nlohmann::ordered_json& value);
QString storageSize(double bytes);

// "storageQuotaMb" -> "storage Quota Mb", "last_login_at" -> "last login at"; no change of case.
QString readable(const QString& key);

// The rows of a reply: a list as it is, or the first non-null member of the usual list keys (or
// key when given); only map elements are kept, each copied. Never fails.
std::vector<nlohmann::ordered_json> records(const nlohmann::ordered_json& data,
                                            const std::optional<QString>& key = std::nullopt);

// The number syntax of form inputs: an optional sign, digits with an optional fraction and an
// optional exponent. Integers that fit stay integers; none when the text is not a number. The check
// and the conversion both use this, so they never disagree.
std::optional<nlohmann::ordered_json> parseFormNumber(const QString& text);

} // namespace cr
