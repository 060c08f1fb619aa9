/*
 * Gives script a shared, read-only JSON value and gets it back out again. The constructor
 * registers the Qt conversions through which a handle reads as text or number; the jsonHandleJs
 * overloads wrap a value for script and the jsonHandleOf overloads unwrap it.
 */
#include "kit/json_handle.h"

#include <QVariant>

#include <climits>

namespace cr {

using Json = nlohmann::ordered_json;

namespace {

// Script reads a handle through the variant's conversions: its text where a text is wanted
// (a binding to a text, "+" with a text, String()), a number for a real or int property.
void registerHandleConversions() {
    // A function-local static runs its initializer once, even with several threads, so later
    // handles do not register the same converters again.
    static const bool done = [] {
        QMetaType::registerConverter<JsonHandle, QString>(&JsonHandle::toString);
        QMetaType::registerConverter<JsonHandle, double>(&JsonHandle::toDouble);
        QMetaType::registerConverter<JsonHandle, int>(&JsonHandle::toInt);
        QMetaType::registerConverter<JsonHandle, qlonglong>(&JsonHandle::toLongLong);
        return true;
    }();
    Q_UNUSED(done);
}

// Stores the outcome when the caller passed a pointer and returns it, so each conversion can test
// and report in one expression.
bool handleFlag(bool* ok, bool value) {
    if (ok)
        *ok = value;
    return value;
}

} // namespace

JsonHandle::JsonHandle(Json value) : value_(std::make_shared<const Json>(std::move(value))) {
    registerHandleConversions();
}

QString JsonHandle::toString() const {
    return jsonHandleText(*this);
}

// Any JSON number is accepted; an integer beyond 2^53 may be rounded to the nearest double.
double JsonHandle::toDouble(bool* ok) const {
    const Json* v = get();
    return handleFlag(ok, v && v->is_number()) ? v->get<double>() : 0.0;
}

qlonglong JsonHandle::toLongLong(bool* ok) const {
    const Json* v = get();
    // Unsigned values also count as integers, so the upper bound is tested first:
    // 9223372036854775808 would otherwise wrap to a negative number.
    const bool fits =
        v && v->is_number_integer() && !(v->is_number_unsigned() && v->get<quint64>() > quint64(LLONG_MAX));
    return handleFlag(ok, fits) ? qlonglong(v->get<qint64>()) : 0;
}

int JsonHandle::toInt(bool* ok) const {
    bool fits = false;
    const qlonglong n = toLongLong(&fits);
    // 3000000000 passes the 64-bit step but not this one, giving 0 with ok false.
    return handleFlag(ok, fits && n >= INT_MIN && n <= INT_MAX) ? int(n) : 0;
}

QString jsonHandleText(const JsonHandle& handle) {
    const Json* v = handle.get();
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    // Compact output on one line. With the replace handler, invalid UTF-8 becomes a replacement
    // character, where the default handler would throw.
    return QString::fromStdString(v->dump(-1, ' ', false, Json::error_handler_t::replace));
}

QJSValue jsonHandleJs(QJSEngine& engine, Json value) {
    if (value.is_null())
        return QJSValue(QJSValue::NullValue);
    return jsonHandleJs(engine, JsonHandle(std::move(value)));
}

QJSValue jsonHandleJs(QJSEngine& engine, const JsonHandle& handle) {
    if (!handle.get() || handle.get()->is_null())
        return QJSValue(QJSValue::NullValue);
    return engine.toScriptValue(handle);
}

std::optional<JsonHandle> jsonHandleOf(const QVariant& v) {
    // Types are compared exactly, since a handle also converts to text and numbers and a looser
    // test could confuse them.
    if (v.metaType() == QMetaType::fromType<JsonHandle>())
        return v.value<JsonHandle>();
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return jsonHandleOf(v.value<QJSValue>());
    return std::nullopt;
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
