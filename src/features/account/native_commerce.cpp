/*
 * Turns commerce JSON into labels and totals for display, and sends cart operations to the
 * service. Totals are added in minor units and refused when the quotes do not share one currency.
 * Every operation goes through one coroutine that posts an envelope to a single path. Adding an
 * item reads the cart, appends a row and writes the whole list back, which is only valid if the
 * account and workspace are the same before and after the read.
 */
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

using money::amountOf;
using money::displayed;
using money::wholeMinor;
using Money = money::Unit;
const auto moneyOf = money::unitOf;

// A missing or null value shows as a dash, so a label keeps its shape: a bundle without a domain
// reads "Launch kit / —".
QString valueText(const Json& product, const char* key) {
    const Json* v = json::member(product, key);
    if (!v || v->is_null())
        return QStringLiteral("—");
    return json::text(*v);
}

} // namespace

// Anything but an array gives no rows, and elements that are not objects are dropped: [{...}, 5,
// null, {...}] gives two rows in their order.
std::vector<Json> commerceRows(const Json& value) {
    std::vector<Json> out;
    if (!value.is_array())
        return out;
    for (const auto& e : value)
        if (e.is_object())
            out.push_back(e);
    return out;
}

// Minor units with two decimals: 12345 stands for 123.45. An amount that wholeMinor cannot read is
// shown as 0.
QString commerceMoney(const Json& amountMinor) {
    return QStringLiteral("INR ") + formatMinorUnits(wholeMinor(amountMinor).value_or(0), 2);
}

Json commerceSummary(const std::vector<Json>& quotes) {
    // With no quotes the result has no sum fields at all, only the default currency and exponent.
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
        // push_back stores a copy, so the entry outlives base and holder, which end with each
        // pass.
        shown.push_back(displayed(base, holder));
        const std::optional<Money> unit = moneyOf(shown.back());
        if (!unit) {
            // Only noted here, so the remaining quotes are still compared. For INR, an unreadable
            // one, then USD, the mixed-currency failure is the one thrown.
            unreadable = true;
            continue;
        }
        // The first readable quote sets the unit. The exponent must match as well: adding an
        // amount in hundredths to one in whole units would give a meaningless sum.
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
            // One missing amount, or a sum beyond 64 bits, refuses the whole summary instead of
            // returning a partial or wrapped total. Totals of 11800 and 5900 leave 17700 in
            // sums[2].
            if (!a || __builtin_add_overflow(sums[i], *a, &sums[i]))
                throw ApiFailure(commercetext::sumUnavailable, 0);
        }
    // first is set here: the list was not empty, and a quote without a unit has already thrown.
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
        // Quantity 1 with 12 months reads "1 mailbox / 12 months"; 5, or a quantity that is not a
        // number, takes the plural.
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
    // For a service without a case above, capacityGb wins over quantity; the first that is present
    // and not null is shown.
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
    // The number's own text only: "007" would name workspace 7.
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]{0,17}")));
    // At most 18 digits are accepted, and the largest such number is below the 64-bit limit, so
    // toLongLong cannot overflow. An empty text, "-3" and "007" all give none.
    if (!decimal.match(workspace).hasMatch())
        return std::nullopt;
    return workspace.toLongLong();
}

QCoro::Task<Json> commerceCall(ProviderScope& scope, QString operation, Json input,
                               std::optional<qint64> workspace) {
    Json body = Json::object();
    body["operation"] = operation.toStdString();
    // An input that is not an object is sent as {}, so the envelope always holds an object under
    // "input".
    body["input"] = input.is_object() ? input : Json::object();
    if (workspace)
        body["workspaceId"] = *workspace;
    // The shared pointer keeps the client alive through the request. The scope is not used after
    // the await, so it may go away meanwhile.
    std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
    RequestOptions options{.body = std::move(body)};
    ApiReply reply = co_await client->request(QStringLiteral("POST"), commercePath, std::move(options));
    co_return commerceMap(reply.data);
}

QCoro::Task<void> addCommerceItem(ProviderScope& scope, Json product) {
    // scope is a plain reference and may dangle after an await; from there on only the guard is
    // used.
    QPointer<ProviderScope> guard(&scope);
    const QString workspace = scope.read(sessionProvider).state().workspace;
    const std::optional<qint64> n = workspaceNumber(workspace);
    if (!n)
        throw ApiFailure(commercetext::chooseWorkspace, 0);
    std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
    const qint64 generation = client->generation();

    Json cart = co_await commerceCall(scope, QStringLiteral("cart-read"));
    // The guard is tested first because the later terms rely on a live scope. A cart read for one
    // account or workspace must not be written under another, so any change stops before the
    // write.
    if (!guard || client->generation() != generation ||
        guard->read(sessionProvider).state().workspace != workspace)
        throw ApiFailure(commercetext::accountChanged, 0);

    Json items = Json::array();
    // commerceRows returns copies, so the rows can be moved out. A cart without items starts from
    // an empty list.
    for (Json& row : commerceRows(cart.contains("items") ? cart["items"] : Json()))
        items.push_back(std::move(row));
    // Each addition gets its own id, so adding the same product twice gives two rows.
    items.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                         {"workspaceId", *n},
                         {"product", std::move(product)}});
    Json input = Json::object();
    input["action"] = "replace";
    // The write replaces the whole cart, so it carries the version that was read, null if there
    // was none, along with the existing rows and the wishlist.
    input["version"] = cart.contains("version") ? cart["version"] : Json();
    input["items"] = std::move(items);
    input["wishlist"] = cart.contains("wishlist") && cart["wishlist"].is_array() ? cart["wishlist"] : Json::array();
    // The guard is still valid here: nothing has suspended since it was tested.
    co_await commerceCall(*guard, QStringLiteral("cart-write"), std::move(input));
}

} // namespace cr
