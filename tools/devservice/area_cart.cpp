// The cart's operations of the commerce endpoint, its kinds of the billing endpoint, and the
// workspace's billing accounts.
#include "area_cart.h"

#include "area_commerce.h"
#include "area_session.h"

#include <algorithm>
#include <optional>

namespace devservice {

namespace {

// Plays the buying side of the service for tests: pricing cart items, turning them into orders,
// paying orders as a batch and reporting the batch's status. Quote and prepare name a cart item,
// and a successful prepare normally stores an order for it; a payment quote then prices a list of
// orders, pay repeats that price and makes a batch, and a fulfilled status takes the items out of
// the cart. Items and cart version live in the commerce area, while prices, orders, batches and
// counters live in the cart area. The two handlers return false for a name they do not serve and
// true once they have taken the request.
QString textOf(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    // Integer ids become decimal text, so 7 and "7" find the same map entry. Any other type gives
    // empty text.
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    return {};
}

// These are the operations that the commerce handler prices and prepares. Each name also has an
// entry in itemQuotes, so a new service needs both.
const std::set<QString>& pricedServices() {
    static const std::set<QString> names{QStringLiteral("email"),         QStringLiteral("application-slots"),
                                         QStringLiteral("database-slots"), QStringLiteral("resource-disk"),
                                         QStringLiteral("mail-addon"),     QStringLiteral("storage")};
    return names;
}

} // namespace

// Seeds the data that tests start from; accounts and destinations exist for workspace 1001 only.
CartArea::CartArea() {
    billingAccounts[QStringLiteral("1001")] =
        Json::parse(R"([{"id": "ba-1", "label": "Halvex Vazaz billing", "isDefault": true}])");
    suggestedIdentity = Json::parse(R"({"displayName": "Asha Rao", "email": "asha@halvex.example",
        "phone": "+91 98450 00000", "address": {"line1": "12 Lake Road", "city": "Bengaluru",
        "region": "Karnataka", "postcode": "560001", "country": "in"}})");
    destinations[QStringLiteral("1001")] = Json::parse(R"([{"id": "sp-1", "name": "Media space", "kind": "space"},
        {"id": "fm-1", "name": "Team files", "kind": "file_manager"},
        {"id": "sp-2", "name": "Archive space", "kind": "space"}])");
    const Json terms = Json::parse(R"([{"documentId": "doc-terms", "version": "3", "contentHash": "h-terms",
        "title": "Purchase terms", "slug": "purchase-terms"}])");
    // The total is computed here so that it agrees with its parts. Amounts are in minor units with
    // exponent 2: 49900 plus 8982 tax gives 58882, which is 588.82 INR.
    auto quote = [&terms](qint64 subtotal, qint64 tax, const char* fingerprint) {
        return Json{{"currency", "INR"},       {"exponent", 2},          {"subtotalMinor", subtotal},
                    {"taxMinor", tax},         {"totalMinor", subtotal + tax}, {"fingerprint", fingerprint},
                    {"offerVersion", "offer-7"}, {"legalDocuments", terms}};
    };
    itemQuotes[QStringLiteral("application-slots")] = quote(49900, 8982, "fp-apps");
    itemQuotes[QStringLiteral("database-slots")] = quote(29900, 5382, "fp-dbs");
    itemQuotes[QStringLiteral("resource-disk")] = quote(19900, 3582, "fp-disk");
    itemQuotes[QStringLiteral("mail-addon")] = quote(4900, 882, "fp-mail-addon");
    itemQuotes[QStringLiteral("storage")] = quote(79900, 14382, "fp-storage");
    Json mail = quote(99000, 17820, "fp-mail");
    // This document carries its key as "id" where the purchase terms use "documentId", so the mail
    // quote covers both forms that the acceptance check reads.
    mail["legalDocuments"].push_back(Json{{"id", "doc-mail"}, {"version", "1"}, {"contentHash", "h-mail"},
                                         {"title", "Mail service terms"}, {"slug", "mail-terms"}});
    itemQuotes[QStringLiteral("email")] = mail;
}

// Adds up a counter map over its keys: counts of 2 and 1 give 3, and an empty map gives 0.
int CartArea::total(const std::map<QString, int>& counts) const {
    int n = 0;
    for (const auto& [key, count] : counts)
        n += count;
    return n;
}

// Matches the name against the input's action, the kind and the operation, so "quote" finds item
// quotes and payment quotes alike. Bodies come back in order of arrival, each once even if several
// fields match.
QList<Json> CartArea::requestsWith(const QString& action) const {
    QList<Json> out;
    for (const Json& body : requests) {
        const Json input = body.value("input", Json::object());
        if (textOf(input.value("action", Json())) == action || textOf(body.value("kind", Json())) == action ||
            textOf(body.value("operation", Json())) == action)
            out << body;
    }
    return out;
}

CartArea& cartArea(DevService& service) {
    return service.state<CartArea>(CartArea::key);
}

} // namespace devservice

DEVSERVICE_AREA(cartArea) {
    using devservice::Json;
    using devservice::Request;
    using devservice::Responder;
    devservice::DevService* svc = &service;
    // The handlers below keep references to these areas after this function returns, so the areas
    // must stay at the same address as long as requests can arrive.
    auto& cart = devservice::cartArea(service);
    auto& commerce = devservice::commerceArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    session.service = &service;
    auto text = [](const Json& v) { return devservice::textOf(v); };

    // The cart item with this id, or null.
    auto itemOf = [&commerce, text](const QString& id) -> const Json* {
        // The result points into the live cart, so it must not be used after the items change. The
        // object check keeps value() from throwing on an entry of another type.
        for (const Json& item : commerce.cartItems)
            if (item.is_object() && text(item.value("id", Json())) == id)
                return &item;
        return nullptr;
    };
    // The price follows the item's own product, not the operation named in the request. A product
    // of service "buckets" is priced as "storage", with a total of 94282; a service without a
    // quote gives null.
    auto quoteOf = [&cart, text](const Json& item) -> const Json* {
        const Json product = item.value("product", Json::object());
        QString service = text(product.value("service", Json()));
        if (service == QLatin1String("buckets"))
            service = QStringLiteral("storage");
        auto it = cart.itemQuotes.find(service);
        return it == cart.itemQuotes.end() ? nullptr : &it->second;
    };
    // Built anew at each call, so it follows every change of the counter: 4 gives "v4".
    auto currentVersion = [&commerce]() { return Json("v" + std::to_string(commerce.cartVersion)); };
    auto checkoutLink = [svc, &cart](const QString& query) {
        // A configured address is returned as it stands, without the query; the query is used only
        // with the service's own origin.
        return cart.checkoutUrl.isEmpty()
                   ? svc->origin() + QStringLiteral("/api/v1/native/billing/view?") + query
                   : cart.checkoutUrl;
    };
    // The acceptances name every legal document of the quote, as the quote gave it.
    auto accepted = [text](const Json& quote, const Json& acceptances) {
        // Anything but a list is refused, even for a quote that has no documents.
        if (!acceptances.is_array())
            return false;
        for (const Json& doc : quote.value("legalDocuments", Json::array())) {
            const QString id = text(doc.contains("documentId") ? doc["documentId"] : doc.value("id", Json()));
            bool found = false;
            // Id, version and hash must all match within the same acceptance. Versions compare as
            // JSON values, so the number 3 does not accept version "3". Extra acceptances do no
            // harm.
            for (const Json& a : acceptances)
                found = found || (a.is_object() && text(a.value("documentId", Json())) == id &&
                                  a.value("version", Json()) == doc.value("version", Json()) &&
                                  a.value("contentHash", Json()) == doc.value("contentHash", Json()));
            if (!found)
                return false;
        }
        return true;
    };
    // Total, wallet and gateway of a list of order ids; none when an order is unknown.
    auto priceOrders = [&cart, &commerce, itemOf, quoteOf, text](const Json& orderIds,
                                                                 bool useWallet) -> std::optional<Json> {
        if (!orderIds.is_array() || orderIds.empty())
            return std::nullopt;
        qint64 subtotal = 0, tax = 0;
        std::string fingerprint = "fp";
        for (const Json& id : orderIds) {
            auto order = cart.orders.find(text(id));
            if (order == cart.orders.end())
                return std::nullopt;
            // An order can be priced only while its item is still in the cart. Once a fulfilled
            // status has removed the item, quoting or paying that order again is refused.
            const Json* item = itemOf(order->second);
            const Json* quote = item ? quoteOf(*item) : nullptr;
            if (!quote)
                return std::nullopt;
            subtotal += quote->value("subtotalMinor", qint64(0));
            tax += quote->value("taxMinor", qint64(0));
            // The ids enter in the order given, followed by the wallet choice: orders 7 and 8 paid
            // with the wallet give "fp-7-8-w". The amounts are not part of it.
            fingerprint += "-" + text(id).toStdString();
        }
        (void)commerce;
        const qint64 totalMinor = subtotal + tax;
        // The wallet pays at most the total and the gateway pays the rest: with 50000 in the
        // wallet and a total of 58882, the gateway part is 8882.
        const qint64 wallet = useWallet ? std::min(cart.walletMinor, totalMinor) : 0;
        fingerprint += useWallet ? "-w" : "-g";
        return Json{{"fingerprint", fingerprint}, {"currency", "INR"}, {"exponent", 2},
                    {"subtotalMinor", subtotal},  {"taxMinor", tax},   {"totalMinor", totalMinor},
                    {"walletMinor", wallet},      {"gatewayMinor", totalMinor - wallet}};
    };

    commerce.operations.push_back([&cart, &commerce, text, itemOf, quoteOf, currentVersion, accepted](
                                      const QString& op, const Json& body, std::shared_ptr<Responder> responder) {
        // A missing input becomes an empty object, so the lookups below fall back to their
        // defaults; value() would throw on null.
        const Json input = body.value("input", Json::object());
        if (op == QLatin1String("storage-destinations")) {
            // Recorded before the checks, so that requestsWith also finds refused requests.
            cart.requests.append(body);
            // The workspace must be a JSON integer; the text "1001" is refused. Only afterwards is
            // it turned into the text key of the maps.
            if (!body.contains("workspaceId") || !body["workspaceId"].is_number_integer()) {
                responder->fail(422, QStringLiteral("workspace required"));
                return true;
            }
            const QString ws = QString::number(body["workspaceId"].get<qint64>());
            auto it = cart.destinations.find(ws);
            responder->envelope(it == cart.destinations.end() ? Json::array() : it->second);
            return true;
        }
        if (op == QLatin1String("billing-account")) {
            cart.requests.append(body);
            const QString requestId = text(input.value("requestId", Json()));
            if (!body.contains("workspaceId") || !body["workspaceId"].is_number_integer() ||
                input.value("action", Json()) != "create" || requestId.isEmpty()) {
                responder->fail(422, QStringLiteral("create with a request id"));
                return true;
            }
            const QString ws = QString::number(body["workspaceId"].get<qint64>());
            // A workspace seen for the first time gets a null entry here, which has to become a
            // list before an account can be added.
            Json& accounts = cart.billingAccounts[ws];
            if (!accounts.is_array())
                accounts = Json::array();
            const std::string id = "ba-" + requestId.toStdString();
            // Only the first create with a request id adds an account. A repeat raises the count
            // and gets the same id back.
            if (cart.accountCreates[requestId]++ == 0)
                accounts.push_back(Json{{"id", id},
                                        {"label", input.value("label", Json())},
                                        {"isDefault", input.value("isDefault", Json(false))}});
            responder->envelope(Json{{"id", id}});
            return true;
        }
        if (!devservice::pricedServices().count(op))
            return false;
        cart.requests.append(body);
        const QString action = text(input.value("action", Json()));
        const QString itemId = text(input.value("itemId", Json()));
        const Json* item = itemOf(itemId);
        if (!item) {
            responder->fail(404, QStringLiteral("no such cart item"));
            return true;
        }
        // Quote and prepare both need the current version, so a client that missed a cart change
        // gets 409 until it reads the cart again. A missing version is refused too.
        if (input.value("cartVersion", Json()) != currentVersion()) {
            responder->fail(409, QStringLiteral("cart changed"));
            return true;
        }
        // Storage needs a destination unless its product is billed as "lifetime"; a product
        // without a billing mode needs one as well. Only the presence of spaceId is checked.
        if (op == QLatin1String("storage") &&
            item->value("product", Json::object()).value("billingMode", Json()) != "lifetime" &&
            !input.contains("spaceId")) {
            responder->fail(422, QStringLiteral("destination required"));
            return true;
        }
        // Placed before the action is read, so an operation listed here fails for prepare as well
        // as for quote.
        if (cart.failQuote.count(op)) {
            responder->fail(422, QStringLiteral("not available"));
            return true;
        }
        const Json* quote = quoteOf(*item);
        if (!quote) {
            responder->fail(404, QStringLiteral("no price"));
            return true;
        }
        if (action == QLatin1String("quote")) {
            responder->envelope(*quote);
            return true;
        }
        if (action != QLatin1String("prepare")) {
            responder->fail(422, QStringLiteral("unknown action"));
            return true;
        }
        // Counts attempts, including those that the checks below refuse.
        ++cart.prepares[itemId];
        // Clients may send the total under either name, and expectedTotalMinor wins if both are
        // there. Either one must equal the quoted total exactly, 116820 for e-mail.
        const Json expected = input.contains("expectedTotalMinor") ? input["expectedTotalMinor"]
                                                                    : input.value("maximumMinor", Json());
        if (expected != quote->value("totalMinor", Json()) || !accepted(*quote, input.value("legalAcceptances", Json())) ||
            text(input.value("billingAccountId", Json())).isEmpty()) {
            responder->fail(422, QStringLiteral("review the order"));
            return true;
        }
        // Lets a test see an accepted prepare that names no order; none is stored either.
        if (cart.prepareWithoutOrder) {
            responder->envelope(Json{{"accepted", true}});
            return true;
        }
        (void)commerce;
        if (op == QLatin1String("email")) {
            // The e-mail prepare is idempotent by its request id.
            const QString requestId = text(input.value("requestId", Json()));
            // A new request id starts with empty text, which marks that no order exists yet. A
            // repeat finds the stored number and skips the counter.
            auto& order = cart.mailOrders[requestId];
            if (order.isEmpty()) {
                order = QString::number(cart.nextOrder++);
                cart.orders[order] = itemId;
            }
            // E-mail answers a nested numeric id, the other services a flat text "orderId". Both
            // forms lead to the same key in orders, because textOf reads numbers and text alike.
            responder->envelope(Json{{"order", {{"id", order.toLongLong()}}}});
            return true;
        }
        // There is no request id check on this path, so each successful prepare makes a new order,
        // even for the same item.
        const QString order = QString::number(cart.nextOrder++);
        cart.orders[order] = itemId;
        responder->envelope(Json{{"orderId", order.toStdString()}});
        return true;
    });

    commerce.billingKinds.push_back([&cart, &commerce, text, priceOrders, checkoutLink, itemOf, quoteOf,
                                     currentVersion, accepted](const QString& kind, const Json& body,
                                                               std::shared_ptr<Responder> responder) {
        const Json input = body.value("input", Json::object());
        const QString action = text(input.value("action", Json()));
        // This kind buys the item directly: no order or batch is stored, and the reply carries the
        // checkout link itself.
        if (kind == QLatin1String("storefront-storage")) {
            cart.requests.append(body);
            const QString itemId = text(input.value("itemId", Json()));
            const Json* item = itemOf(itemId);
            const Json* quote = item ? quoteOf(*item) : nullptr;
            // Counts each attempt before any check, also for an item that is not in the cart.
            ++cart.purchases[itemId];
            if (action != QLatin1String("purchase") || !quote || input.value("cartVersion", Json()) != currentVersion() ||
                input.value("expectedTotalMinor", Json()) != quote->value("totalMinor", Json()) ||
                input.value("acceptTerms", Json()) != true || !accepted(*quote, input.value("legalAcceptances", Json()))) {
                responder->fail(422, QStringLiteral("review the purchase"));
                return true;
            }
            Json reply{{"accepted", true}};
            if (!cart.withoutLink)
                reply["browserCheckoutUrl"] = checkoutLink(QStringLiteral("item=") + itemId).toStdString();
            responder->envelope(reply);
            return true;
        }
        if (kind != QLatin1String("cart-payment"))
            return false;
        cart.requests.append(body);
        if (!body.contains("workspaceId") || !body["workspaceId"].is_number_integer()) {
            responder->fail(422, QStringLiteral("workspace required"));
            return true;
        }
        // Only a JSON true selects the wallet; a missing value or the text "true" counts as false.
        const bool useWallet = input.value("useWallet", Json(false)) == true;
        if (action == QLatin1String("quote")) {
            // The key is the JSON text of the list, so [7,8] and [8,7] are counted apart.
            ++cart.paymentQuotes[QString::fromStdString(input.value("orderIds", Json()).dump())];
            const std::optional<Json> price = priceOrders(input.value("orderIds", Json()), useWallet);
            if (!price) {
                responder->fail(422, QStringLiteral("unknown orders"));
                return true;
            }
            responder->envelope(*price);
            return true;
        }
        if (action == QLatin1String("pay")) {
            const QString requestId = text(input.value("requestId", Json()));
            // Counted before the checks, so a test can see repeated and refused payments under
            // their request id.
            ++cart.pays[requestId];
            const std::optional<Json> price = priceOrders(input.value("orderIds", Json()), useWallet);
            // The price is worked out again and must equal what the client was quoted. The
            // fingerprint covers only the ids and the wallet choice, so a changed wallet balance
            // shows in the gateway amount: 8882 quoted from a wallet of 50000 becomes 58882 when
            // the wallet is empty.
            if (requestId.isEmpty() || !price || input.value("fingerprint", Json()) != (*price)["fingerprint"] ||
                input.value("expectedTotalMinor", Json()) != (*price)["totalMinor"] ||
                input.value("maximumGatewayMinor", Json()) != (*price)["gatewayMinor"]) {
                responder->fail(422, QStringLiteral("the price changed"));
                return true;
            }
            // One batch per request id: a repeated pay answers the batch it made.
            Json& batch = cart.batches[requestId];
            // The order ids of the first pay stay with the batch, and the batch counter moves only
            // for a new request id.
            if (batch.is_null())
                batch = Json{{"batchId", "batch-" + std::to_string(cart.nextBatch++)}, {"orderIds", input["orderIds"]}};
            Json reply{{"batchId", batch["batchId"]}, {"status", "pending"}};
            // When the wallet covers the whole total there is nothing left for the browser
            // checkout, so no link is given.
            if (!cart.withoutLink && (*price)["gatewayMinor"].get<qint64>() > 0)
                reply["browserCheckoutUrl"] =
                    checkoutLink(QStringLiteral("batch=") + text(batch["batchId"])).toStdString();
            // The batch is already stored, so status checks can find it while this reply waits.
            // The shared pointer keeps the responder alive until then.
            if (cart.holdPay) {
                cart.heldPays.emplace_back(responder, reply);
                return true;
            }
            responder->envelope(reply);
            return true;
        }
        if (action == QLatin1String("status")) {
            const QString batchId = text(input.value("batchId", Json()));
            ++cart.statusChecks[batchId];
            // Counts down one failure per check: a value of 2 fails the next two and lets the
            // third through. It comes before the lookup, so a check for an unknown batch uses one
            // up too.
            if (cart.failStatus > 0) {
                --cart.failStatus;
                responder->fail(500, QStringLiteral("status unavailable"));
                return true;
            }
            const Json* found = nullptr;
            // Batches are stored by request id while the client asks by batch id, so all of them
            // are searched.
            for (const auto& [key, batch] : cart.batches)
                if (text(batch.value("batchId", Json())) == batchId)
                    found = &batch;
            if (!found) {
                responder->fail(404, QStringLiteral("no such batch"));
                return true;
            }
            if (cart.paymentStatus == QLatin1String("fulfilled")) {
                // Paid and activated: the batch's items leave the cart.
                std::set<QString> paid;
                for (const Json& order : found->value("orderIds", Json::array()))
                    paid.insert(cart.orders[text(order)]);
                Json kept = Json::array();
                for (const Json& item : commerce.cartItems)
                    if (!paid.count(text(item.value("id", Json()))))
                        kept.push_back(item);
                // The version moves only when items really left the cart. Further checks of the
                // same fulfilled batch find nothing to remove, so repeated polling does not make
                // the client's cart version stale.
                if (kept.size() != commerce.cartItems.size()) {
                    commerce.cartItems = kept;
                    ++commerce.cartVersion;
                }
            }
            responder->envelope(Json{{"batchId", batchId.toStdString()}, {"status", cart.paymentStatus.toStdString()}});
            return true;
        }
        responder->fail(422, QStringLiteral("unknown action"));
        return true;
    });

    service.route("GET", QStringLiteral("/api/v1/workspaces/:ws/billing-accounts"),
                  [&cart, &session](const Request& request, std::shared_ptr<Responder> responder) {
                      // Authorization is checked before the workspace is looked up, so a caller
                      // who is not signed in gets 401 for known and unknown workspaces alike.
                      if (!session.authorized(request)) {
                          responder->fail(401, QStringLiteral("Sign in to continue."));
                          return;
                      }
                      const QString ws = request.params.value(QStringLiteral("ws"));
                      auto it = cart.billingAccounts.find(ws);
                      // An unknown workspace gets an empty account list rather than an error.
                      // Accounts made by the billing-account operation appear here, as both use
                      // the same map; the suggested identity does not depend on the workspace.
                      responder->envelope(Json{{"accounts", it == cart.billingAccounts.end() ? Json::array() : it->second},
                                               {"suggestedIdentities", {{"workspace", cart.suggestedIdentity}}}});
                  });
}
