/*
 * Converts JSON to script values and back without losing digits, key order or text. jsonToJs asks
 * scalarScriptExact at each level and wraps in a handle whatever script could not hold; jsToJson
 * unwraps handles first and maps plain script values by type. jsonIsScriptExact walks the same
 * tests without building anything, so a change to those tests affects both.
 */
#include "kit/json_js.h"

#include "core/api/api_failure.h"
#include "kit/json_handle.h"

#include <QJSValueIterator>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace cr {

using Json = nlohmann::ordered_json;

namespace {

// Integers a double holds exactly, and the bound below which a whole double is taken back as an
// integer.
constexpr std::int64_t scriptExactInteger = std::int64_t(1) << 53;
constexpr double wholeIntegerBound = 9223372036854775808.0; // 2^63

// Decodes each sequence to its code point and checks the result, because a well-formed bit pattern
// alone is not enough. The bytes E2 82 AC start with 0x02, go to 0x82 and end as 0x20AC, which
// passes.
bool scriptUtf8Valid(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes are
        // read.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to
        // 0, below the least value 0x80 for two bytes, so it fails.
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// Script enumerates an object's integer-like keys first, in ascending order: a key of up to ten
// digits without a leading zero is taken as one (script's own bound is just under 2^32).
std::optional<std::uint64_t> scriptIndexKey(const std::string& key) {
    // "0" is an index, while "007" and the empty key are ordinary names whose place script keeps.
    // Ten digits at most also keep the sum below far from overflowing.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0'))
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

// Whether a script object made from this one lists the same keys in the same order.
bool keysScriptExact(const Json& object) {
    bool named = false;
    std::optional<std::uint64_t> last;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (key == "__proto__" || !scriptUtf8Valid(key))
            return false;
        if (const auto index = scriptIndexKey(key)) {
            // Keys "2", "10", "a" pass. "10", "2" fails because script would list 2 first, and
            // "a", "1" fails because script would move 1 ahead of the name.
            if (named || (last && *index <= *last))
                return false;
            last = index;
        } else {
            named = true;
        }
    }
    return true;
}

bool numberScriptExact(const Json& v) {
    // is_number_integer is true for unsigned values too, so they are handled first; reading a
    // large one as signed would turn it negative and slip past the bound.
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= std::uint64_t(scriptExactInteger);
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        return n >= -scriptExactInteger && n <= scriptExactInteger;
    }
    // A double is what script holds: a whole one comes back as the integer of the same value (2.0
    // as 2), -0.0 as -0.0.
    return true;
}

// This value itself (not its members) becomes a plain script value.
bool scalarScriptExact(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::array:
        return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return numberScriptExact(v);
    case Json::value_t::string:
        return scriptUtf8Valid(v.get_ref<const std::string&>());
    case Json::value_t::object:
        // Only the keys decide here; a member that does not fit is wrapped on its own when the
        // recursion reaches it.
        return keysScriptExact(v);
    default:
        return false;
    }
}

Json numberFromScript(double d) {
    // JSON has no notation for NaN or the infinities, so they become null.
    if (!std::isfinite(d))
        return nullptr;
    // Must come before the integer case, where the cast would lose the sign of -0.0.
    if (d == 0 && std::signbit(d))
        return -0.0;
    // The bound is strict because 2^63 itself does not fit a signed 64-bit integer and casting it
    // would be undefined. So 5.0 becomes 5, while 1e19 stays a double.
    if (std::trunc(d) == d && std::fabs(d) < wholeIntegerBound)
        return static_cast<std::int64_t>(d);
    return d;
}

} // namespace

bool jsonIsScriptExact(const Json& v) {
    if (!scalarScriptExact(v))
        return false;
    if (v.is_array() || v.is_object())
        for (const Json& e : v)
            if (!jsonIsScriptExact(e))
                return false;
    return true;
}

Json jsToJson(const QJSValue& v) {
    // Must be tested before isObject, which is also true for a wrapped variant. A default handle
    // has no value and reads as null.
    if (const std::optional<JsonHandle> handle = jsonHandleOf(v))
        return handle->get() ? *handle->get() : Json(nullptr);
    if (v.isBool())
        return v.toBool();
    if (v.isNumber())
        return numberFromScript(v.toNumber());
    if (v.isString())
        return v.toString().toStdString();
    if (v.isArray()) {
        Json out = Json::array();
        const int n = v.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i)
            out.push_back(jsToJson(v.property(quint32(i))));
        return out;
    }
    // Functions, QObjects and undefined fall through to null, so a member set to undefined keeps
    // its key with a null value.
    if (v.isObject() && !v.isCallable() && !v.isQObject()) {
        Json out = Json::object();
        QJSValueIterator it(v);
        while (it.next())
            out[it.name().toStdString()] = jsToJson(it.value());
        return out;
    }
    return nullptr;
}

QJSValue jsonToJs(QJSEngine& engine, const Json& v) {
    // An object with unsuitable keys is wrapped whole, its members included. An array always
    // becomes a script array, with handles only at the elements that need them.
    if (!scalarScriptExact(v))
        return jsonHandleJs(engine, JsonHandle(v));
    switch (v.type()) {
    case Json::value_t::boolean:
        return QJSValue(v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QJSValue(v.get<double>());
    case Json::value_t::string:
        return QJSValue(QString::fromStdString(v.get_ref<const std::string&>()));
    case Json::value_t::array: {
        QJSValue out = engine.newArray(quint32(v.size()));
        quint32 i = 0;
        for (const Json& e : v)
            out.setProperty(i++, jsonToJs(engine, e));
        return out;
    }
    case Json::value_t::object: {
        QJSValue out = engine.newObject();
        for (auto it = v.begin(); it != v.end(); ++it)
            out.setProperty(QString::fromStdString(it.key()), jsonToJs(engine, it.value()));
        return out;
    }
    // Only null gets here, as the check above has already wrapped the other types without a case.
    default:
        return QJSValue(QJSValue::NullValue);
    }
}

void throwJsError(const QJSValue& error) {
    const QJSValue status = error.property(QStringLiteral("status"));
    if (status.isNumber())
        throw ApiFailure(error.property(QStringLiteral("message")).toString(), status.toInt());
    throw std::runtime_error(error.toString().toStdString());
}

} // namespace cr
