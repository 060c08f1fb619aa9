/*
 * Reads currency, exponent and amount out of loosely typed JSON and prints them with integer
 * arithmetic. commercePrice first picks the map to show, then reads its unit and amount, and
 * formats them only if both are usable. An absent or null member gets a default, while a present
 * one of the wrong type or range makes the reader return nullopt.
 */
#include "kit/money_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cr {

namespace {

constexpr quint64 divisors[] = {1, 10, 100, 1000};

// Absent or null counts as missing; present values must be readable.
struct Field {
    bool present = false;
    const Json* value = nullptr;
};
// The returned pointer refers into map, so the Field must not outlive it.
Field field(const Json& map, const QString& key) {
    const std::string k = key.toStdString();
    auto it = map.find(k);
    if (it == map.end() || it->is_null())
        return {};
    return {true, &*it};
}

} // namespace

namespace money {

std::optional<qint64> wholeMinor(const Json& v) {
    if (v.is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative when read as int64, so it is
        // refused first.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        // Fractions are cut toward zero, so 1999.9 reads as 1999 and -0.5 as 0.
        const double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

// The result refers to either money or holder, so the caller has to keep both alive while using
// it. The contains check must come first, since a const lookup with [] requires the key to exist.
const Json& displayed(const Json& money, Json& holder) {
    holder = commerceMap(money.is_object() && money.contains("display") ? money["display"] : Json());
    return holder.empty() ? money : holder;
}

std::optional<Unit> unitOf(const Json& m) {
    Unit out{QStringLiteral("INR"), 2};
    if (const Field c = field(m, QStringLiteral("currency")); c.present) {
        if (!c.value->is_string())
            return std::nullopt;
        out.currency = QString::fromStdString(c.value->get<std::string>());
    }
    if (const Field e = field(m, QStringLiteral("exponent")); e.present) {
        const std::optional<qint64> whole = wholeMinor(*e.value);
        // The accepted range matches the indexes of divisors.
        if (!whole || *whole < 0 || *whole > 3)
            return std::nullopt;
        out.exponent = int(*whole);
    }
    return out;
}
std::optional<qint64> amountOf(const Json& m, const QString& key) {
    const Field a = field(m, key);
    if (!a.present)
        return qint64(0);
    return wholeMinor(*a.value);
}

} // namespace money

Json commerceMap(const Json& value) {
    return value.is_object() ? value : Json::object();
}

QString formatMinorUnits(qint64 minor, int exponent) {
    exponent = std::clamp(exponent, 0, 3);
    const bool negative = minor < 0;
    // Negating in unsigned arithmetic also works for the smallest qint64, whose magnitude does not
    // fit in a signed value.
    const quint64 magnitude = negative ? quint64(0) - quint64(minor) : quint64(minor);
    const quint64 d = divisors[exponent];
    QString out = negative ? QStringLiteral("-") : QString();
    out += QString::number(magnitude / d);
    // Padding the remainder keeps its leading zeros: minor -5 with exponent 2 gives "-", 0 and
    // "05", so "-0.05".
    if (exponent > 0)
        out += QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % d, exponent, 10, QLatin1Char('0'));
    return out;
}

QString commercePrice(const Json& money, const QString& key) {
    Json holder;
    const Json base = commerceMap(money);
    // Once a non-empty display map is chosen, the outer map is no longer consulted: a display of
    // {"currency": "USD"} without the amount prints "USD 0.00".
    const Json& m = money::displayed(base, holder);
    const std::optional<money::Unit> unit = money::unitOf(m);
    const std::optional<qint64> amount = money::amountOf(m, key);
    if (!unit || !amount)
        return QStringLiteral("Price unavailable");
    return unit->currency + QLatin1Char(' ') + formatMinorUnits(*amount, unit->exponent);
}

} // namespace cr
