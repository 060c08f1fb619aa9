/*
 * Reads typed values out of JSON without throwing on a wrong kind: each reader tests the kind
 * first and reports a mismatch as nothing. The overloads that take a key go through at, which
 * turns an absent member into a shared null, so they need no check of their own.
 */
#include "core/json_read.h"

#include <cmath>

namespace cr::json {

namespace {
// These two live as long as the program because list and at return references; a local value would
// dangle.
const Json emptyList = Json::array();
const Json nothing;
const Json& at(const Json& object, const char* key) {
    const Json* m = member(object, key);
    return m ? *m : nothing;
}
} // namespace

const Json* member(const Json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

QString text(const Json& value) {
    if (value.is_null() || value.is_discarded())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Numbers, flags, lists and maps are written by dump without indentation, so 3 gives "3" and
    // [1, 2] gives "[1,2]".
    return QString::fromStdString(value.dump());
}

QString text(const Json& object, const char* key) {
    return text(at(object, key));
}

std::optional<QString> string(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> string(const Json& object, const char* key) {
    return string(at(object, key));
}

std::optional<double> number(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<double> number(const Json& object, const char* key) {
    return number(at(object, key));
}

std::optional<qint64> integer(const Json& value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u <= std::uint64_t(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(u))
                                                                      : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float counts when it is finite and whole: 3.0 reads as 3, while 3.5 gives none. The
        // bound stays just below 2^63 (about 9.223e18), as converting a larger double to qint64 is
        // undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return qint64(d);
    }
    return std::nullopt;
}

std::optional<qint64> integer(const Json& object, const char* key) {
    return integer(at(object, key));
}

std::optional<bool> boolean(const Json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<bool> boolean(const Json& object, const char* key) {
    return boolean(at(object, key));
}

// An array comes back as a reference to the argument itself, not a copy, so it is valid only as
// long as the caller's document is.
const Json& list(const Json& value) {
    return value.is_array() ? value : emptyList;
}

const Json& list(const Json& object, const char* key) {
    return list(at(object, key));
}

} // namespace cr::json
