/*
 * Turns a billing reply into display texts in two steps. summarize() works on plain JSON and
 * builds a Summary, skipping usage figures that are missing or unreadable and leaving the matching
 * card text empty for most absent allocation fields. StorageUsage::summary() converts the
 * JavaScript value to JSON, calls summarize() and converts the result back for QML. The small
 * functions before summarize() decide what counts as a number, how many decimals a price has and
 * how a card is titled.
 */
#include "kit/storage_usage_summary.h"

#include "core/api/presentation.h"
#include "core/json_read.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"

#include <cmath>

namespace cr::usage {

std::optional<double> metricValue(const Json& value) {
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    bool ok = false;
    const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<int> minorExponent(const Json& allocation) {
    // An exponent that is present but null counts as absent, so the currency decides below.
    if (const Json* e = json::member(allocation, "exponent"); e && !e->is_null()) {
        const std::optional<int> n = moneyExponent(allocation);
        // A fractional exponent such as 2.5 is refused instead of being cut to 2, and 4 is out of
        // range. Returning none here, without falling back to the currency, lets the caller show
        // no amount instead of a wrongly scaled one.
        if (!n || *n < 0 || *n > 3 || (e->is_number_float() && e->get<double>() != std::trunc(e->get<double>())))
            return std::nullopt;
        return n;
    }
    const Json* c = json::member(allocation, "currency");
    // Upper case lets "jpy" match the lists. A missing or non-text currency becomes an empty code,
    // which is in neither list and so gets 2 decimals. As an example, 1500 minor units are 1500
    // JPY, 1.5 KWD or 15 USD.
    const QString code = c && c->is_string() ? QString::fromStdString(c->get<std::string>()).toUpper() : QString();
    static const QStringList none = {QStringLiteral("JPY"), QStringLiteral("KRW"), QStringLiteral("VND"),
                                     QStringLiteral("CLP"), QStringLiteral("ISK"), QStringLiteral("UGX"),
                                     QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("PYG")};
    static const QStringList three = {QStringLiteral("BHD"), QStringLiteral("KWD"), QStringLiteral("OMR"),
                                      QStringLiteral("JOD"), QStringLiteral("TND"), QStringLiteral("IQD"),
                                      QStringLiteral("LYD")};
    if (none.contains(code))
        return 0;
    if (three.contains(code))
        return 3;
    return 2;
}

QString allocationTitle(const Json& storageClass) {
    const QString c = storageClass.is_string() ? QString::fromStdString(storageClass.get<std::string>()) : QString();
    if (c == QLatin1String("media"))
        return QStringLiteral("Media storage");
    if (c == QLatin1String("general"))
        return QStringLiteral("File storage");
    if (c == QLatin1String("combined"))
        return QStringLiteral("Combined storage");
    return QStringLiteral("Storage");
}

Summary summarize(const Json& billing) {
    Summary out;
    // u below is a reference, so its fallback has to outlive the statement that binds it. With
    // this empty object each metric lookup simply finds nothing.
    static const Json nothing = Json::object();
    const Json* usage = json::member(billing, "usage");
    const Json& u = usage && usage->is_object() ? *usage : nothing;
    const std::pair<const char*, const char*> metrics[] = {{"storedBytes", "Space used"},
                                                           {"remainingBytes", "Space available"},
                                                           {"downloadedBytesThisMonth", "Downloaded this month"}};
    for (const auto& [key, label] : metrics)
        if (const Json* v = json::member(u, key))
            if (const auto n = metricValue(*v))
                out.metrics.append({QString::fromLatin1(label), storageSize(*n)});

    // Holds pointers into billing, not copies, so they are good only while billing is alive and
    // unchanged, which covers this call.
    std::vector<const Json*> list;
    if (const Json* all = json::member(billing, "allocations"); all && all->is_array())
        for (const Json& a : *all)
            if (a.is_object())
                list.push_back(&a);
    const Json* single = json::member(billing, "allocation");
    // The single allocation is used only when the array gave no object, so a reply that carries
    // both does not show an extra card.
    if (list.empty() && single && single->is_object())
        list.push_back(single);

    for (const Json* a : list) {
        Allocation card;
        const Json* storageClass = json::member(*a, "storageClass");
        // A missing class is passed on as a null value, which gets the general title "Storage".
        card.title = allocationTitle(storageClass ? *storageClass : Json());
        // Only a JSON number is shown here; a size sent as text leaves the card's size empty,
        // unlike the usage figures above.
        if (const Json* bytes = json::member(*a, "allocatedBytes"); bytes && bytes->is_number())
            card.size = storageSize(*bytes);
        if (const Json* amount = json::member(*a, "monthlyAmountMinor"); amount && amount->is_number()) {
            const Json* c = json::member(*a, "currency");
            const std::optional<QString> currency =
                c && c->is_string() ? std::optional<QString>(QString::fromStdString(c->get<std::string>())) : std::nullopt;
            const std::optional<int> exponent = minorExponent(*a);
            // With no usable exponent the text becomes "Price unavailable / month", so the card
            // still tells that a price exists.
            card.price = (exponent ? resourceDisplayValue(QStringLiteral("monthlyAmountMinor"), *amount, currency, exponent)
                                   : priceUnavailable) +
                         QStringLiteral(" / month");
        }
        if (const Json* end = json::member(*a, "termEndsAt"); end && !end->is_null()) {
            const Json* cancel = json::member(*a, "cancelAtPeriodEnd");
            // Only a real boolean true means the allocation ends; a missing flag or the text
            // "true" gives "Current term ends".
            const bool ends = cancel && cancel->is_boolean() && cancel->get<bool>();
            // An end that is not text, such as a number, is handed on in its JSON spelling.
            card.term = (ends ? QStringLiteral("Ends ") : QStringLiteral("Current term ends ")) +
                        displayDate(end->is_string() ? QString::fromStdString(end->get<std::string>())
                                                     : QString::fromStdString(end->dump()));
        }
        out.allocations.append(std::move(card));
    }
    return out;
}

} // namespace cr::usage

namespace cr {

QJSValue StorageUsage::summary(const QJSValue& billing) const {
    const usage::Summary s = usage::summarize(jsToJson(billing));
    usage::Json out = usage::Json::object();
    usage::Json metrics = usage::Json::array();
    for (const auto& m : s.metrics)
        metrics.push_back({{"label", m.label.toStdString()}, {"value", m.value.toStdString()}});
    usage::Json allocations = usage::Json::array();
    for (const auto& a : s.allocations)
        allocations.push_back({{"title", a.title.toStdString()},
                               {"size", a.size.toStdString()},
                               {"price", a.price.toStdString()},
                               {"term", a.term.toStdString()}});
    out["metrics"] = std::move(metrics);
    out["allocations"] = std::move(allocations);
    // An allocation object without any known field still makes a card titled "Storage", so such a
    // reply does not count as empty.
    out["empty"] = s.metrics.isEmpty() && s.allocations.isEmpty();
    // There is an engine only when QML created or exposed this object; otherwise the caller gets
    // undefined.
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, out) : QJSValue();
}

} // namespace cr
