#pragma once

// A reply handed to QML without converting it to script objects.

#include <QJSEngine>
#include <QJSValue>
#include <QMetaType>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace cr {

// A reply handed to QML whole and unconverted: pages pass it along as one opaque value and a C++
// reader (a model) takes the JSON back, so a large result is never turned into script objects.
// Copies share the one value.
class JsonHandle {
public:
    JsonHandle() = default;
    explicit JsonHandle(nlohmann::ordered_json value)
        : value_(std::make_shared<const nlohmann::ordered_json>(std::move(value))) {}
    // Null for a default handle.
    const nlohmann::ordered_json* get() const { return value_.get(); }
    bool operator==(const JsonHandle& other) const { return value_ == other.value_; }

private:
    std::shared_ptr<const nlohmann::ordered_json> value_;
};

// The script value of a handle: JSON null stays a script null, anything else is the handle.
QJSValue jsonHandleJs(QJSEngine& engine, nlohmann::ordered_json value);
// The handle inside a script value, or none.
std::optional<JsonHandle> jsonHandleOf(const QJSValue& value);

} // namespace cr

Q_DECLARE_METATYPE(cr::JsonHandle)
