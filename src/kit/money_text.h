#pragma once

// Money texts from integer minor units (so large amounts never pick up floating-point error), and the
// readers that make any reply value safe to use as an amount. Shared by the store and the billing views.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

using Json = nlohmann::ordered_json;

// A copy of value when it is an object, else an empty object.
Json commerceMap(const Json& value);

// minor / 10^exponent with exactly exponent decimals, from integers only; exponent 0..3.
QString formatMinorUnits(qint64 minor, int exponent);

// "<currency> <amount>" of the amount under key, read from the map's non-empty display map when it
// has one. A currency exponent outside 0..3, or a value that is present but unreadable, shows
// "Price unavailable" rather than a wrong amount.
QString commercePrice(const Json& money, const QString& key);

namespace money {

struct Unit {
    QString currency;
    int exponent = 2;
};

// The whole part of a JSON number as a 64-bit integer; none for anything else or out of range.
std::optional<qint64> wholeMinor(const Json& v);
// The map whose values are shown: its display map when that is a non-empty object.
const Json& displayed(const Json& money, Json& holder);
// Currency and exponent of a displayed map, or none when either is present but unusable.
std::optional<Unit> unitOf(const Json& m);
// The amount under key: 0 when absent or null, none when present but unreadable.
std::optional<qint64> amountOf(const Json& m, const QString& key);

} // namespace money

} // namespace cr
