/*
 * Turns JSON values into plain text; jsonMemberText looks the member up with find, which adds
 * nothing to the object, and leaves the conversion to jsonText, so strings lose their quotes.
 */
#include "core/json_text.h"

namespace cr {

QString jsonText(const nlohmann::ordered_json& value) {
    if (value.is_null() || value.is_discarded())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString jsonMemberText(const nlohmann::ordered_json& value, const char* key) {
    if (!value.is_object())
        return {};
    const auto it = value.find(key);
    return it == value.end() ? QString() : jsonText(*it);
}

} // namespace cr
