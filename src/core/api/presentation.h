#pragma once

// How generic record views show a service object: only the members of one fixed table of known
// fields, in the table's order, each value turned into display text. Dates have one format everywhere.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace cr {

// Field key to label; the order is the display order, and keys outside the table are never shown.
const QList<QPair<QString, QString>>& resourceFieldLabels();
// The label of a key, or empty when it is not in the table.
QString resourceFieldLabel(const QString& key);

// A bounded copy of value that holds only the known fields (five levels, 50 list elements, 1,000
// characters of text); none for what cannot be shown.
std::optional<nlohmann::ordered_json> resourcePresentation(const nlohmann::ordered_json& value,
                                                           int depth = 0);

// The display text of one presented value. Amounts under keys ending in "Minor" are divided by ten to
// the power of exponent (2 when none is given) and shown with that many decimals.
QString resourceDisplayValue(const QString& key, const std::optional<nlohmann::ordered_json>& value,
                             const std::optional<QString>& currency,
                             std::optional<int> exponent = std::nullopt);
// The exponent of a money record: the whole part of its "exponent" member when that is a number.
std::optional<int> moneyExponent(const nlohmann::ordered_json& record);

// The one date format: "5 Mar 2025" for a date-only text, else "6 Mar 2025, 5:00 AM" in local time.
using DisplayDateValue = std::variant<std::monostate, QDateTime, QString>;
QString displayDate(const DisplayDateValue& value, const QString& empty = QStringLiteral("—"));
// The same moment to the second ("6 Mar 2025, 5:00:07 AM") or to the millisecond
// ("6 Mar 2025, 5:00:07.250 AM"), for lists where two moments of one minute must read apart. A
// date-only text and an unreadable value read as displayDate gives them.
enum class DisplayDatePrecision { Minute, Second, Millisecond };
QString displayDate(const DisplayDateValue& value, DisplayDatePrecision precision,
                    const QString& empty = QStringLiteral("—"));

} // namespace cr
