#include "features/account/native_commerce.h"

#include "core/json_read.h"
#include "core/session/session_controller.h"
#include "kit/kit_values.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace cr {

namespace {

constexpr quint64 divisors[] = {1, 10, 100, 1000};

// The whole part of a JSON number as a 64-bit integer; none for anything else or out of range.
std::optional<qint64> wholeMinor(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

// Absent or null counts as missing; present values must be readable.
struct Field {
    bool present = false;
    const Json* value = nullptr;
};
Field field(const Json& map, const QString& key) {
    const std::string k = key.toStdString();
    auto it = map.find(k);
    if (it == map.end() || it->is_null())
        return {};
    return {true, &*it};
}

// The map whose values are shown: its display map when that is a non-empty object.
const Json& displayed(const Json& money, Json& holder) {
    holder = commerceMap(money.is_object() && money.contains("display") ? money["display"] : Json());
    return holder.empty() ? money : holder;
}

struct Money {
    QString currency;
    int exponent = 2;
};
// Currency and exponent of a displayed map, or none when either is present but unusable.
std::optional<Money> moneyOf(const Json& m) {
    Money out{QStringLiteral("INR"), 2};
    if (const Field c = field(m, QStringLiteral("currency")); c.present) {
        if (!c.value->is_string())
            return std::nullopt;
        out.currency = QString::fromStdString(c.value->get<std::string>());
    }
    if (const Field e = field(m, QStringLiteral("exponent")); e.present) {
        const std::optional<qint64> whole = wholeMinor(*e.value);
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

QString valueText(const Json& product, const char* key) {
    const Json* v = json::member(product, key);
    if (!v || v->is_null())
        return QStringLiteral("—");
    return json::text(*v);
}

} // namespace

Json commerceMap(const Json& value) {
    return value.is_object() ? value : Json::object();
}

std::vector<Json> commerceRows(const Json& value) {
    std::vector<Json> out;
    if (!value.is_array())
        return out;
    for (const auto& e : value)
        if (e.is_object())
            out.push_back(e);
    return out;
}

QString formatMinorUnits(qint64 minor, int exponent) {
    exponent = std::clamp(exponent, 0, 3);
    const bool negative = minor < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(minor) : quint64(minor);
    const quint64 d = divisors[exponent];
    QString out = negative ? QStringLiteral("-") : QString();
    out += QString::number(magnitude / d);
    if (exponent > 0)
        out += QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % d, exponent, 10, QLatin1Char('0'));
    return out;
}

QString commercePrice(const Json& money, const QString& key) {
    Json holder;
    const Json base = commerceMap(money);
    const Json& m = displayed(base, holder);
    const std::optional<Money> unit = moneyOf(m);
    const std::optional<qint64> amount = amountOf(m, key);
    if (!unit || !amount)
        return commercetext::priceUnavailable;
    return unit->currency + QLatin1Char(' ') + formatMinorUnits(*amount, unit->exponent);
}

QString commerceMoney(const Json& amountMinor) {
    return QStringLiteral("INR ") + formatMinorUnits(wholeMinor(amountMinor).value_or(0), 2);
}

Json commerceSummary(const std::vector<Json>& quotes) {
    if (quotes.empty())
        return Json{{"currency", "INR"}, {"exponent", 2}};
    std::optional<Money> first;
    qint64 sums[3] = {0, 0, 0};
    const QString keys[3] = {QStringLiteral("subtotalMinor"), QStringLiteral("taxMinor"),
                             QStringLiteral("totalMinor")};
    // Every currency is compared before any price counts, so mixed currencies win over a bad price.
    std::vector<Json> shown;
    bool unreadable = false;
    for (const Json& quote : quotes) {
        Json holder;
        const Json base = commerceMap(quote);
        shown.push_back(displayed(base, holder));
        const std::optional<Money> unit = moneyOf(shown.back());
        if (!unit) {
            unreadable = true;
            continue;
        }
        if (!first)
            first = unit;
        else if (unit->currency != first->currency || unit->exponent != first->exponent)
            throw ApiFailure(commercetext::mixedCurrencies, 0);
    }
    if (unreadable)
        throw ApiFailure(commercetext::sumUnavailable, 0);
    for (const Json& m : shown)
        for (int i = 0; i < 3; ++i) {
            const std::optional<qint64> a = amountOf(m, keys[i]);
            if (!a || __builtin_add_overflow(sums[i], *a, &sums[i]))
                throw ApiFailure(commercetext::sumUnavailable, 0);
        }
    return Json{{"currency", first->currency.toStdString()},
                {"exponent", first->exponent},
                {"subtotalMinor", sums[0]},
                {"taxMinor", sums[1]},
                {"totalMinor", sums[2]}};
}

QString commerceResourceLabel(const QString& kind) {
    static const QHash<QString, QString> names{{QStringLiteral("hosting-disk"), QStringLiteral("Hosting storage")},
                                               {QStringLiteral("shared-cpu"), QStringLiteral("Shared CPU limit")},
                                               {QStringLiteral("memory"), QStringLiteral("Memory")},
                                               {QStringLiteral("advanced-recovery"), QStringLiteral("Advanced recovery")},
                                               {QStringLiteral("database-disk"), QStringLiteral("Database storage")}};
    if (auto it = names.find(kind); it != names.end())
        return *it;
    return readable(kind).replace(QLatin1Char('-'), QLatin1Char(' '));
}

QString commerceLabel(const Json& product) {
    const QString service = json::text(product, "service");
    if (service == QLatin1String("email")) {
        const std::optional<double> q = json::number(product, "quantity");
        const bool one = q && *q == 1;
        return valueText(product, "quantity") + (one ? QStringLiteral(" mailbox / ") : QStringLiteral(" mailboxes / ")) +
               valueText(product, "termMonths") + QStringLiteral(" months");
    }
    if (service == QLatin1String("resource-disk"))
        return commerceResourceLabel(json::text(product, "kind")) + QStringLiteral(" / ") +
               valueText(product, "quantity");
    if (service == QLatin1String("application-slots"))
        return valueText(product, "quantity") + QStringLiteral(" extra applications");
    if (service == QLatin1String("database-slots"))
        return valueText(product, "quantity") + QStringLiteral(" extra databases");
    if (service == QLatin1String("build-time"))
        return valueText(product, "blocks") + QStringLiteral(" build-time packs");
    if (service == QLatin1String("domains"))
        return valueText(product, "domain");
    if (service == QLatin1String("hosting"))
        return QStringLiteral("Hosting plan");
    if (service == QLatin1String("personal-bundle"))
        return QStringLiteral("Launch kit / ") + valueText(product, "domain");
    QString tail;
    for (const char* key : {"capacityGb", "quantity"}) {
        const Json* v = json::member(product, key);
        if (v && !v->is_null()) {
            tail = json::text(*v);
            break;
        }
    }
    return readable(service) + QStringLiteral(" / ") + tail;
}

std::optional<qint64> workspaceNumber(const QString& workspace) {
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,18}$"));
    if (!decimal.match(workspace).hasMatch())
        return std::nullopt;
    return workspace.toLongLong();
}

QCoro::Task<Json> commerceCall(ProviderScope& scope, QString operation, Json input,
                               std::optional<qint64> workspace) {
    Json body = Json::object();
    body["operation"] = operation.toStdString();
    body["input"] = input.is_object() ? input : Json::object();
    if (workspace)
        body["workspaceId"] = *workspace;
    std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
    RequestOptions options{.body = std::move(body)};
    ApiReply reply = co_await client->request(QStringLiteral("POST"), commercePath, std::move(options));
    co_return commerceMap(reply.data);
}

QCoro::Task<void> addCommerceItem(ProviderScope& scope, Json product) {
    QPointer<ProviderScope> guard(&scope);
    const QString workspace = scope.read(sessionProvider).state().workspace;
    const std::optional<qint64> n = workspaceNumber(workspace);
    if (!n)
        throw ApiFailure(commercetext::chooseWorkspace, 0);
    std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
    const qint64 generation = client->generation();

    Json cart = co_await commerceCall(scope, QStringLiteral("cart-read"));
    if (!guard || client->generation() != generation ||
        guard->read(sessionProvider).state().workspace != workspace)
        throw ApiFailure(commercetext::accountChanged, 0);

    Json items = Json::array();
    for (Json& row : commerceRows(cart.contains("items") ? cart["items"] : Json()))
        items.push_back(std::move(row));
    items.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                         {"workspaceId", *n},
                         {"product", std::move(product)}});
    Json input = Json::object();
    input["action"] = "replace";
    input["version"] = cart.contains("version") ? cart["version"] : Json();
    input["items"] = std::move(items);
    input["wishlist"] = cart.contains("wishlist") && cart["wishlist"].is_array() ? cart["wishlist"] : Json::array();
    co_await commerceCall(*guard, QStringLiteral("cart-write"), std::move(input));
}

} // namespace cr
