#pragma once

// A server value handed to QML without converting it to script objects.

#include <QJSEngine>
#include <QJSValue>
#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace cr {

// An ordered JSON value handed to QML whole and unconverted: pages pass it along as one opaque
// value and C++ reads the JSON back, so a large result is never turned into script objects and a
// value the page sends back is the one received, byte for byte. Copies share the one value.
// In script a handle reads as its display text (jsonHandleText), and as a number where one is
// needed, so a page can show it as it is.
class JsonHandle {
public:
    JsonHandle() = default;
    explicit JsonHandle(nlohmann::ordered_json value);
    // Null for a default handle.
    const nlohmann::ordered_json* get() const { return value_.get(); }
    bool operator==(const JsonHandle& other) const { return value_ == other.value_; }

    // The conversions script reads a handle through (see jsonHandleText); the numbers only for a
    // number that fits.
    QString toString() const;
    double toDouble(bool* ok) const;
    int toInt(bool* ok) const;
    qlonglong toLongLong(bool* ok) const;

private:
    std::shared_ptr<const nlohmann::ordered_json> value_;
};

// The script value of a handle: JSON null stays a script null, anything else is the handle.
QJSValue jsonHandleJs(QJSEngine& engine, nlohmann::ordered_json value);
QJSValue jsonHandleJs(QJSEngine& engine, const JsonHandle& handle);
// The handle inside a script value (or a variant), or none.
std::optional<JsonHandle> jsonHandleOf(const QJSValue& value);
std::optional<JsonHandle> jsonHandleOf(const QVariant& value);
// What a handle shows: a text as it is, null as nothing, anything else as its JSON text.
QString jsonHandleText(const JsonHandle& handle);

} // namespace cr

Q_DECLARE_METATYPE(cr::JsonHandle)
