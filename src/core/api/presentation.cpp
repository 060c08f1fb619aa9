/*
 * Reduces a JSON record to the fields of one table and turns single values into display text.
 * resourcePresentation walks objects and arrays recursively and returns a smaller copy whose
 * values are still JSON; resourceDisplayValue formats one value by its key, sending dates to
 * displayDate and amounts through currencyMark and minorUnits. Amounts are worked out on integers
 * or on decimal digits, with no floating-point division. Nothing is kept between calls beyond
 * constant tables and one compiled pattern.
 */
#include "core/api/presentation.h"

#include "core/json_read.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace cr {

using Json = nlohmann::ordered_json;

// Built once, on the first call, and returned by reference to a static, so the reference stays
// good between calls. Some keys share a label, such as name and displayName.
const QList<QPair<QString, QString>>& resourceFieldLabels() {
    static const QList<QPair<QString, QString>> table = [] {
        static const char* const pairs[][2] = {
            {"name", "Name"},
            {"displayName", "Name"},
            {"title", "Title"},
            {"description", "Description"},
            {"status", "Status"},
            {"state", "State"},
            {"type", "Type"},
            {"kind", "Type"},
            {"label", "Label"},
            {"email", "Email"},
            {"phone", "Phone"},
            {"countryCallingCode", "Country code"},
            {"domain", "Domain"},
            {"hostname", "Address"},
            {"url", "Website"},
            {"expiresAt", "Expires"},
            {"startsAt", "Starts"},
            {"endsAt", "Ends"},
            {"lastUsedAt", "Last used"},
            {"verifiedAt", "Verified"},
            {"lastLoginAt", "Last sign-in"},
            {"workspace", "Workspace"},
            {"workspaceName", "Workspace"},
            {"plan", "Plan"},
            {"planName", "Plan"},
            {"package", "Plan"},
            {"billingInterval", "Billing period"},
            {"intervalCount", "Periods"},
            {"currency", "Currency"},
            {"amountMinor", "Amount"},
            {"subtotalMinor", "Subtotal"},
            {"totalMinor", "Total"},
            {"taxMinor", "Tax"},
            {"quantity", "Quantity"},
            {"capacityGb", "Capacity (GB)"},
            {"storageMb", "Storage (MB)"},
            {"sizeBytes", "Size (bytes)"},
            {"usedBytes", "Used (bytes)"},
            {"availableBytes", "Available (bytes)"},
            {"fileCount", "Files"},
            {"region", "Region"},
            {"engine", "Database type"},
            {"version", "Version"},
            {"branch", "Branch"},
            {"commitSha", "Commit"},
            {"framework", "Framework"},
            {"runtime", "Runtime"},
            {"stage", "Stage"},
            {"environment", "Environment"},
            {"progress", "Progress"},
            {"completed", "Completed"},
            {"total", "Total"},
            {"isActive", "Active"},
            {"isVerified", "Verified"},
            {"isUnlimited", "Unlimited"},
            {"entitlements", "Included"},
            {"numericValue", "Allowance"},
            {"booleanValue", "Included"},
            {"unit", "Unit"},
            {"code", "Feature"},
            {"items", "Items"},
            {"records", "Records"},
            {"applications", "Applications"},
            {"databases", "Databases"},
            {"domains", "Domains"},
            {"backups", "Backups"},
            {"prices", "Prices"},
            {"features", "Features"},
            {"limits", "Allowances"},
            {"usage", "Usage"},
            {"summary", "Summary"},
        };
        QList<QPair<QString, QString>> out;
        for (const auto& p : pairs)
            out.append({QString::fromLatin1(p[0]), QString::fromLatin1(p[1])});
        return out;
    }();
    return table;
}

QString resourceFieldLabel(const QString& key) {
    for (const auto& [k, label] : resourceFieldLabels())
        if (k == key)
            return label;
    return {};
}

namespace {
constexpr int maxDepth = 4;
constexpr size_t maxListElements = 50;
constexpr qsizetype maxTextLength = 1000;

// An object left with no known field counts as nothing to show, while an empty array is kept, so a
// list without entries still reaches the result.
bool droppable(const std::optional<Json>& v) {
    return !v || (v->is_object() && v->empty());
}
bool presentAndNotNull(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}
} // namespace

// A record with no known field gives an empty object, which only a parent call drops. An object at
// depth 4 ends the same way: its members are too deep, so it turns out empty.
std::optional<Json> resourcePresentation(const Json& value, int depth) {
    if (depth > maxDepth)
        return std::nullopt;
    if (value.is_object()) {
        Json out = Json::object();
        // The loop runs over the table and not over value, because ordered_json keeps insertion
        // order and the copy must come out in table order.
        for (const auto& [key, label] : resourceFieldLabels()) {
            Q_UNUSED(label);
            const std::string k = key.toStdString();
            const auto it = value.find(k);
            if (it == value.end())
                continue;
            // A null name does not suppress displayName: {"name": null, "displayName": "A"} keeps
            // displayName, since null itself is never presented.
            if (k == "displayName" && presentAndNotNull(value, "name"))
                continue;
            if (k == "kind" && presentAndNotNull(value, "type"))
                continue;
            auto presented = resourcePresentation(*it, depth + 1);
            if (!droppable(presented))
                out[k] = std::move(*presented);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        // The cap counts source elements before dropping: of 60 entries the last 10 are not looked
        // at, even if some earlier ones are dropped.
        const size_t n = std::min(value.size(), maxListElements);
        for (size_t i = 0; i < n; ++i) {
            auto presented = resourcePresentation(value[i], depth + 1);
            if (!droppable(presented))
                out.push_back(std::move(*presented));
        }
        return out;
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.size() > maxTextLength)
            return Json((text.left(maxTextLength) + QStringLiteral("…")).toStdString());
        return value;
    }
    if (value.is_number() || value.is_boolean())
        return value;
    return std::nullopt;
}

std::optional<int> moneyExponent(const Json& record) {
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find("exponent");
    if (it == record.end() || !it->is_number())
        return std::nullopt;
    // Each number is clamped in its own type before the cast, because int cannot hold them all.
    // Truncation goes towards zero: 2.9 gives 2 and -1.5 gives -1.
    if (it->is_number_float())
        return int(std::clamp(std::trunc(it->get<double>()), -1e9, 1e9));
    if (it->is_number_unsigned())
        return int(std::min<quint64>(it->get<quint64>(), 1000000000ULL));
    return int(std::clamp<qint64>(it->get<qint64>(), -1000000000LL, 1000000000LL));
}

namespace {
QString currencyMark(const std::optional<QString>& currency) {
    if (!currency || currency->isEmpty())
        return {};
    const QString code = currency->toUpper();
    if (code == QLatin1String("INR"))
        return QStringLiteral("₹");
    if (code == QLatin1String("USD"))
        return QStringLiteral("$");
    return code + QLatin1Char(' ');
}

// A decimal amount in minor units, shifted by exponent places in decimal and rounded half away from
// zero: read from the number's shortest decimal form, so 250075.5 gives 2500.76 where a division in
// binary (2500.7549...) would give 2500.75.
QString decimalMinorUnits(const Json& value, int exponent) {
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return json::text(value);
    // The sign is taken off here and put back at the end, so the rounding works on the magnitude
    // alone.
    std::string text = value.dump();
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.erase(0, 1);
    int power = 0;
    // Large and small doubles dump in exponent form: "1.5e+20" leaves text "1.5" and power 20.
    if (const auto e = text.find_first_of("eE"); e != std::string::npos) {
        power = std::stoi(text.substr(e + 1));
        text.erase(e);
    }
    std::string digits;
    for (const char c : text) {
        if (c == '.')
            continue;
        digits += c;
    }
    const auto point = text.find('.');
    // value = digits x 10^(power - fraction digits); in major units shift by exponent more.
    power -= int(point == std::string::npos ? 0 : text.size() - point - 1) + exponent;
    // Keep exponent decimals: digits x 10^power with power >= -exponent after rounding.
    const int drop = -power - exponent;
    // drop is the number of digits below one whole minor unit. For 250075.5 at exponent 2, digits
    // is 2500755 and power is -3, so drop is 1: the last 5 rounds 250075 up to 250076, which ends
    // as 2500.76.
    if (drop > 0) {
        // More places to drop than digits means less than a tenth of a minor unit, as with 1e-07,
        // so the result is zero.
        if (drop > int(digits.size())) {
            digits = "0";
        } else {
            const bool up = digits[digits.size() - size_t(drop)] >= '5';
            digits.erase(digits.size() - size_t(drop));
            if (digits.empty())
                digits = "0";
            if (up) {
                // Carries through trailing nines: 999.5 at exponent 2 leaves 999, which turns to
                // 000 and gains a leading 1, giving 10.00.
                int i = int(digits.size()) - 1;
                for (; i >= 0 && digits[size_t(i)] == '9'; --i)
                    digits[size_t(i)] = '0';
                if (i < 0)
                    digits.insert(digits.begin(), '1');
                else
                    ++digits[size_t(i)];
            }
        }
        power = -exponent;
    }
    digits.append(size_t(power + exponent), '0');
    // Pads so that at least one digit stays before the point: 5 minor units at exponent 2 become
    // 005 and read 0.05.
    if (int(digits.size()) <= exponent)
        digits.insert(0, size_t(exponent + 1 - int(digits.size())), '0');
    const size_t whole = digits.size() - size_t(exponent);
    size_t lead = 0;
    while (lead + 1 < whole && digits[lead] == '0')
        ++lead;
    QString out = QString::fromStdString(digits.substr(lead, whole - lead));
    if (exponent > 0)
        out += QLatin1Char('.') + QString::fromStdString(digits.substr(whole));
    // An amount that rounds to nothing loses its minus sign: -0.4 at exponent 2 reads 0.00. The 1
    // taken off the size is the decimal point.
    const bool zero = out.count(QLatin1Char('0')) == out.size() - (exponent > 0 ? 1 : 0);
    return (negative && !zero ? QStringLiteral("-") : QString()) + out;
}

// Minor units to a fixed-point text with exponent decimals; integers stay exact.
QString minorUnits(const Json& value, int exponent) {
    // Ten to the 18th fits in quint64, so the divisor below cannot overflow; a negative exponent
    // counts as 0.
    exponent = std::clamp(exponent, 0, 18);
    if (value.is_number_integer()) {
        const bool negative = !value.is_number_unsigned() && value.get<qint64>() < 0;
        // Negating in unsigned arithmetic also works for the lowest qint64, whose positive
        // counterpart does not fit in qint64.
        const quint64 magnitude = value.is_number_unsigned() ? value.get<quint64>()
                                  : negative                 ? quint64(0) - quint64(value.get<qint64>())
                                                             : quint64(value.get<qint64>());
        quint64 divisor = 1;
        for (int i = 0; i < exponent; ++i)
            divisor *= 10;
        // The sign is written separately because the whole part may be 0: -5 at exponent 2 splits
        // into 0 and 5 and reads -0.05.
        QString text = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / divisor);
        if (exponent > 0)
            text += QLatin1Char('.') +
                    QStringLiteral("%1").arg(magnitude % divisor, exponent, 10, QLatin1Char('0'));
        return text;
    }
    return decimalMinorUnits(value, exponent);
}
} // namespace

// Null and booleans are settled before the key's ending is looked at. The number 1999 under
// "totalMinor" with USD reads "$19.99"; an amount held as text gets neither mark nor shift.
QString resourceDisplayValue(const QString& key, const std::optional<Json>& value,
                             const std::optional<QString>& currency, std::optional<int> exponent) {
    if (!value || value->is_null())
        return QStringLiteral("—");
    if (value->is_boolean())
        return value->get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    if (key.endsWith(QLatin1String("At")))
        return displayDate(json::text(*value));
    if (key.endsWith(QLatin1String("Minor")) && value->is_number())
        return currencyMark(currency) + minorUnits(*value, exponent.value_or(2));
    return json::text(*value);
}

namespace {
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Needs a valid date, as month() is 0 for an invalid one and would index before the array;
// displayDate checks first.
QString formatDay(const QDate& d) {
    return QString::number(d.day()) + QLatin1Char(' ') + QLatin1String(months[d.month() - 1]) +
           QLatin1Char(' ') + QString::number(d.year());
}

QString formatMoment(const QDateTime& local, DisplayDatePrecision precision) {
    const int hour = local.time().hour();
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    const auto twoDigits = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    QString time = QString::number(h12) + QLatin1Char(':') + twoDigits(local.time().minute());
    if (precision != DisplayDatePrecision::Minute)
        time += QLatin1Char(':') + twoDigits(local.time().second());
    if (precision == DisplayDatePrecision::Millisecond)
        time += QStringLiteral(".%1").arg(local.time().msec(), 3, 10, QLatin1Char('0'));
    return formatDay(local.date()) + QStringLiteral(", ") + time +
           (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}
} // namespace

QString displayDate(const DisplayDateValue& value, const QString& empty) {
    return displayDate(value, DisplayDatePrecision::Minute, empty);
}

QString displayDate(const DisplayDateValue& value, DisplayDatePrecision precision, const QString& empty) {
    if (const auto* moment = std::get_if<QDateTime>(&value))
        return moment->isValid() ? formatMoment(moment->toLocalTime(), precision) : empty;
    const auto* text = std::get_if<QString>(&value);
    if (!text)
        return empty;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return empty;
    // The pattern tests only the shape: 2025-02-30 matches but is no valid QDate and gives empty.
    // A date-only text has to return here, before the path that adds a time.
    static const QRegularExpression dateOnly(QRegularExpression::anchoredPattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2}")));
    if (dateOnly.match(trimmed).hasMatch()) {
        const QDate d = QDate::fromString(trimmed, Qt::ISODate);
        return d.isValid() ? formatDay(d) : empty;
    }
    // Turns the space in "2025-03-06 05:00:00" into the ISO T; the length check keeps at(10) in
    // range.
    if (trimmed.size() > 10 && trimmed.at(10) == QLatin1Char(' '))
        trimmed[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return empty;
    // A text with Z or an offset is converted to local time; one without is taken as local
    // already.
    return formatMoment(parsed.toLocalTime(), precision);
}

} // namespace cr
