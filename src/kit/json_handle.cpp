#include "kit/json_handle.h"

namespace cr {

using Json = nlohmann::ordered_json;

QJSValue jsonHandleJs(QJSEngine& engine, Json value) {
    if (value.is_null())
        return QJSValue(QJSValue::NullValue);
    return engine.toScriptValue(JsonHandle(std::move(value)));
}

std::optional<JsonHandle> jsonHandleOf(const QJSValue& value) {
    // Only a variant wrapper can hold one; converting any other value would copy it.
    if (!value.isVariant())
        return std::nullopt;
    const QVariant v = value.toVariant();
    if (v.metaType() != QMetaType::fromType<JsonHandle>())
        return std::nullopt;
    return v.value<JsonHandle>();
}

} // namespace cr
