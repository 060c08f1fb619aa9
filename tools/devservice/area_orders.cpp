// Orders, receipts and workspace packages. The "invoices" operation rides on the commerce endpoint
// that the commerce area owns, and a "checkout" payment on its billing endpoint: both are taken here
// before the routes (the billing request only moves the checkout's status and passes on).
#include "area_orders.h"

#include "area_session.h"

#include <QRegularExpression>

namespace devservice {

namespace {

// Builds one order in the shape the receipt and paging code reads. Null text pointers and an empty
// payment list leave their members out altogether, so clients meet absent fields and not nulls.
// The public id follows the sequence number: 107 gives "ORD-107".
Json order(int seq, const char* description, const char* status, const char* currency, qint64 total,
           const char* paidAt, std::initializer_list<const char*> payments) {
    Json o{{"seq", seq}, {"publicId", "ORD-" + std::to_string(seq)}, {"status", status},
           {"currency", currency}, {"exponent", 2}, {"totalMinor", total}};
    if (description)
        o["description"] = description;
    if (paidAt)
        o["paidAt"] = paidAt;
    if (payments.size() > 0) {
        Json ids = Json::array();
        for (const char* p : payments)
            ids.push_back(p);
        o["paymentIds"] = ids;
    }
    return o;
}

// Anything that is not text becomes an empty string, so callers can compare the result with known
// values without first checking the type.
QString ordersTextOf(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
// The presence check comes before the indexing because a const Json must not be indexed with a
// missing key. Text made of blanks counts as unfilled.
bool filledText(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string() &&
           !QString::fromStdString(object[key].get<std::string>()).trimmed().isEmpty();
}
// A whole amount from a number or a text holding one.
std::optional<qint64> amountOf(const Json& v) {
    // Numbers with a fraction fall through to the empty result; they are not rounded.
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_string()) {
        bool ok = false;
        // The ok flag turns false for text that is no whole number and for one too large for 64
        // bits. "499000" gives 499000, while "12.5" gives no amount.
        const qint64 n = QString::fromStdString(v.get<std::string>()).toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

} // namespace

OrdersArea::OrdersArea() {
    // Seven orders over three pages; one in another currency, one unpaid, one paid twice.
    Json halvex = Json::array();
    // Orders go in by falling sequence number, since the paging code walks the list as stored and
    // never sorts it.
    halvex.push_back(order(107, "Hosting plan renewal", "paid", "INR", 58882, "2026-12-10", {"pay_1071"}));
    halvex.push_back(order(106, "3 mailboxes / 12 months", "payment_pending", "INR", 99000, nullptr, {}));
    // Both payment ids lead to this one order, so either can be asked for as a receipt.
    halvex.push_back(order(105, "Hosting storage", "paidOut", "USD", 1299, "2026-11-28", {"pay_1051", "pay_1052"}));
    halvex.push_back(order(104, "1 extra databases", "paid", "EUR", 750, "2026-11-02", {"pay_1041"}));
    halvex.push_back(order(103, nullptr, "refunded", "INR", 29900, "2026-10-15", {"pay_1031"}));
    halvex.push_back(order(102, "Launch kit / halvex.example", "paid", "INR", 149900, "2026-09-30", {"pay_1021"}));
    halvex.push_back(order(101, "Hosting plan", "paid", "INR", 49900, "2026-09-01", {"pay_1011"}));
    // Keys are workspace ids as text. The "invoices" operation turns its integer workspaceId into
    // the same form, so 1001 finds this list.
    orders[QStringLiteral("1001")] = halvex;
    Json clients = Json::array();
    clients.push_back(order(201, "Client projects hosting", "paid", "INR", 99900, "2026-12-01", {"pay_2011"}));
    orders[QStringLiteral("1002")] = clients;

    // The packages differ in shape on purpose of coverage: amounts come as numbers and as text,
    // entitlements as a list and as an object, and Agency has no description. Solo alone has
    // trialDays, so its quotes are the ones that offer a trial.
    catalogue = Json::parse(R"({"items": [
        {"name": "Solo", "description": "One site with mail on your own domain.",
         "entitlements": [{"code": "applications", "numericValue": 3, "unit": "apps"},
                          {"code": "mailboxes", "numericValue": 5, "unit": "mailboxes"}],
         "trialDays": 14,
         "prices": [{"id": "price_solo_m", "currency": "INR", "amountMinor": 49900, "intervalCount": 1, "billingInterval": "month"},
                    {"id": "price_solo_y", "currency": "INR", "amountMinor": "499000", "intervalCount": 1, "billingInterval": "year"}]},
        {"name": "Studio", "description": "Client sites, staging and shared databases.",
         "entitlements": [{"code": "applications", "numericValue": 20, "unit": "apps"},
                          {"code": "priority-support", "booleanValue": true}],
         "prices": [{"id": "price_studio_q", "currency": "INR", "amountMinor": "149900", "intervalCount": 3, "billingInterval": "month"}]},
        {"name": "Agency",
         "entitlements": {"limits": {"applications": 100}},
         "prices": [{"id": "price_agency_y", "currency": "USD", "amountMinor": 129900, "intervalCount": 1, "billingInterval": "year"}]}
    ]})");
    coupons = Json::parse(R"({"LAUNCH20": {"percentOff": 20, "label": "Coupon LAUNCH20: 20% off the first term"}})");
    // One document is identified by "id" and the other by "documentId"; the checkout code reads
    // either. The order here matters too, because acceptances are compared position by position.
    legalDocuments = Json::parse(R"([
        {"id": "terms-of-service", "title": "Terms of service", "version": "2026-11", "contentHash": "sha256:7d1e0c",
         "description": "The terms under which the workspace is provided."},
        {"documentId": "privacy-notice", "title": "Privacy notice", "version": "4", "contentHash": "sha256:41aa9b",
         "description": "How account and billing data are handled."}])");
    providers = Json::parse(R"(["cashfree", "razorpay_upi"])");
}

// Overwrites the status without checking the text or the step it comes from, and leaves
// "checkoutStatus" as it was. An unknown id changes nothing, as find adds no entry.
void OrdersArea::setStatus(int checkoutId, const QString& status) {
    auto it = checkouts.find(checkoutId);
    if (it != checkouts.end())
        it->second["status"] = status.toStdString();
}

// Puts the order first and replaces any sequence number it came with; the other members stay as
// given. The returned reference points into the stored list, so use it before the list changes
// again.
Json& OrdersArea::addOrder(const QString& workspace, Json o) {
    // Indexing the map creates a null entry for a new workspace, which the next step turns into an
    // empty list.
    Json& list = orders[workspace];
    if (!list.is_array())
        list = Json::array();
    int top = 0;
    // The next number comes from the highest one in use, not from the list's length: after 107
    // comes 108, and an empty list starts at 1. This keeps the cursors unique and falling from the
    // front.
    for (const Json& existing : list)
        top = std::max(top, existing.value("seq", 0));
    o["seq"] = top + 1;
    list.insert(list.begin(), std::move(o));
    return list.front();
}

OrdersArea& ordersArea(DevService& service) {
    return service.state<OrdersArea>(OrdersArea::key);
}

} // namespace devservice

// Registers the handlers, which share one OrdersArea and the session. A purchase runs in order: a
// quote stores its token, a checkout spends that token, a billing post moves the checkout's
// status, and the set-up creates the workspace. The set-up needs "workspace_setup_pending", which
// a trial has from the start; otherwise setStatus or statusAfterPaymentRequest must bring it
// about.
DEVSERVICE_AREA(ordersArea) {
    using devservice::Json;
    using devservice::ordersTextOf;
    using devservice::Request;
    using devservice::Responder;
    auto& orders = devservice::ordersArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    session.service = &service;

    // Wraps a route handler so that it runs only for an authorized request; others get 401 and
    // leave no trace in the recorded requests. The handler is copied into the wrapper, but the
    // session is held by reference and must outlive the routes. The interceptors check for
    // themselves because they also return whether they took the request.
    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };

    // Orders in pages: {before} names the newest order not wanted.
    service.intercept([&orders, &session](const Request& request, std::shared_ptr<Responder> responder) {
        if (request.method != "POST" || request.path != QLatin1String("/api/v1/native/commerce"))
            return false;
        const Json body = request.json();
        // Returning false hands the request on. The operation is checked before the sign-in, so
        // other commerce operations are not refused here.
        if (!body.is_object() || body.value("operation", Json()) != "invoices")
            return false;
        if (!session.authorized(request)) {
            responder->fail(401, QStringLiteral("Sign in to continue."));
            return true;
        }
        if (!body.contains("workspaceId") || !body["workspaceId"].is_number_integer()) {
            responder->fail(422, QStringLiteral("workspace required"));
            return true;
        }
        const Json input = body.value("input", Json::object());
        // Recorded before the cursor is checked, so an input refused for a bad "before" is still
        // in the list.
        orders.invoiceInputs.append(input);
        const QString ws = QString::number(body["workspaceId"].get<qint64>());
        // An unknown workspace yields a null entry here, which the loop treats as an empty list;
        // the answer is an empty page, not an error.
        const Json& all = orders.orders[ws];
        std::optional<int> before;
        if (input.contains("before")) {
            if (!input["before"].is_number_integer()) {
                responder->fail(422, QStringLiteral("before must be a cursor"));
                return true;
            }
            before = input["before"].get<int>();
        }
        Json items = Json::array();
        bool more = false;
        // With pages of three, the first holds 107, 106 and 105 and names 105. Asking before 105
        // gives 104, 103 and 102 and names 102; asking before 102 gives 101 and names nothing.
        for (const Json& o : all.is_array() ? all : Json::array()) {
            if (before && o.value("seq", 0) >= *before)
                continue;
            // The page is tested for being full before the next order is added, so a further
            // matching order must exist for more to be set. Six orders therefore make two pages,
            // and the second has no "nextBefore".
            if (int(items.size()) == orders.pageSize) {
                more = true;
                break;
            }
            items.push_back(o);
        }
        Json page{{"items", items}};
        // The cursor is the last order shown, which the next request leaves out because its
        // comparison is strict. Reading the last item relies on pageSize being at least 1.
        if (more)
            page["nextBefore"] = items.back().value("seq", 0);
        responder->envelope(page);
        return true;
    });

    service.route(
        "GET", QStringLiteral("/api/v1/workspaces/:ws/payments/:payment/receipt"),
        guarded([&orders](const Request& request, std::shared_ptr<Responder> responder) {
            const QString ws = request.params.value(QStringLiteral("ws"));
            const std::string payment = request.params.value(QStringLiteral("payment")).toStdString();
            // The payment is looked up through the orders of the workspace in the path. A payment
            // of another workspace gets 404, even if a receipt body is stored for it.
            const Json& list = orders.orders[ws];
            for (const Json& o : list.is_array() ? list : Json::array()) {
                const Json ids = o.value("paymentIds", Json::array());
                if (std::find(ids.begin(), ids.end(), Json(payment)) == ids.end())
                    continue;
                // A stored body wins over the generated page. Without one, pay_1051 and pay_1052
                // each get their own page, both naming ORD-105.
                auto it = orders.receipts.find(QString::fromStdString(payment));
                const QByteArray html =
                    it != orders.receipts.end()
                        ? it->second
                        : QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>Receipt ") +
                              QByteArray::fromStdString(payment) + "</title></head><body><h1>Payment receipt</h1><p>" +
                              QByteArray::fromStdString(o.value("publicId", std::string())) + " / " +
                              QByteArray::fromStdString(payment) + "</p></body></html>\n";
                responder->send(200, "text/html; charset=utf-8", html);
                return;
            }
            responder->fail(404, QStringLiteral("no such payment"));
        }));

    // The public catalogue, quotes and legal documents need no sign-in.
    service.route("GET", QStringLiteral("/api/v1/public/catalogue"),
                  [&orders](const Request&, std::shared_ptr<Responder> responder) { responder->envelope(orders.catalogue); });
    service.route("GET", QStringLiteral("/api/v1/public/legal-requirements/checkout"),
                  [&orders](const Request&, std::shared_ptr<Responder> responder) {
                      responder->envelope(Json{{"documents", orders.legalDocuments}});
                  });
    service.route(
        "POST", QStringLiteral("/api/v1/public/checkout-quotes"),
        [&orders](const Request& request, std::shared_ptr<Responder> responder) {
            const Json body = request.json();
            // Every request is recorded, refused ones included, and the length of this list later
            // numbers the token.
            orders.quoteRequests.append(body);
            const std::string priceId = body.is_object() ? body.value("priceId", std::string()) : std::string();
            // These point into the catalogue itself, so it must stay unchanged until the quote is
            // built. If two prices shared an id, the later one would be taken, as the search does
            // not stop at a match.
            const Json* package = nullptr;
            const Json* price = nullptr;
            for (const Json& p : orders.catalogue["items"]) {
                if (!p.contains("prices") || !p["prices"].is_array())
                    continue;
                for (const Json& pr : p["prices"])
                    if (pr.is_object() && pr.value("id", std::string()) == priceId) {
                        package = &p;
                        price = &pr;
                    }
            }
            if (!price) {
                responder->fail(404, QStringLiteral("no such price"));
                return;
            }
            // An amount that cannot be read as a whole number is priced as 0.
            qint64 subtotal = devservice::amountOf(price->value("amountMinor", Json())).value_or(0);
            Json quote = Json::object();
            quote["package"] = package->value("name", std::string());
            quote["billingInterval"] = price->value("billingInterval", Json());
            quote["intervalCount"] = price->value("intervalCount", Json());
            quote["currency"] = price->value("currency", Json("INR"));
            // An unknown code refuses the whole quote; it does not fall back to the full price.
            if (body.contains("couponCode")) {
                const std::string code = body["couponCode"].is_string() ? body["couponCode"].get<std::string>() : "";
                if (!orders.coupons.contains(code)) {
                    responder->fail(422, QStringLiteral("This coupon is not valid."));
                    return;
                }
                const Json& coupon = orders.coupons[code];
                // Whole-number division drops fractions. LAUNCH20 on 49900 takes off 9980 and
                // leaves 39920.
                subtotal -= subtotal * coupon.value("percentOff", 0) / 100;
                quote["description"] = coupon.value("label", std::string());
            }
            // Tax is 18 percent of the discounted subtotal, rounded down. 49900 gives 8982 and a
            // total of 58882; the discounted 39920 gives 7185 and a total of 47105.
            const qint64 tax = subtotal * 18 / 100;
            quote["subtotalMinor"] = subtotal;
            quote["taxMinor"] = tax;
            quote["totalMinor"] = subtotal + tax;
            quote["trialEnabled"] = package->value("trialDays", 0) > 0;
            // The request count makes each token distinct even for the same price: a first request
            // for price_solo_m gives "qt-1-price_solo_m".
            const std::string token = "qt-" + std::to_string(orders.quoteRequests.size()) + "-" + priceId;
            quote["token"] = token;
            // The checkout reads its name, price and trial flag from this copy, so later catalogue
            // or coupon changes do not affect a quote already given.
            orders.quotes[token] = quote;
            responder->envelope(quote);
        });

    service.route(
        "GET", QStringLiteral("/api/v1/checkouts"), guarded([&orders](const Request&, std::shared_ptr<Responder> responder) {
            Json items = Json::array();
            // Ids rise as checkouts are made, so walking the map backwards lists the newest first.
            for (auto it = orders.checkouts.rbegin(); it != orders.checkouts.rend(); ++it) {
                const Json& c = it->second;
                // The record is const here, so all four members must exist; a checkout placed in
                // the map by a test needs them as well.
                items.push_back(Json{{"checkoutId", c["checkoutId"]},
                                     {"packageName", c["packageName"]},
                                     {"checkoutStatus", c["checkoutStatus"]},
                                     {"status", c["status"]}});
            }
            responder->envelope(Json{{"items", items}});
        }));
    service.route(
        "POST", QStringLiteral("/api/v1/checkouts"),
        guarded([&orders](const Request& request, std::shared_ptr<Responder> responder) {
            const Json body = request.json();
            orders.purchaseRequests.append(body);
            if (!body.is_object() || !body.contains("quoteToken") || !body["quoteToken"].is_string() ||
                !body.contains("startTrial") || !body["startTrial"].is_boolean() || !body.contains("legalAcceptances") ||
                !body["legalAcceptances"].is_array()) {
                responder->fail(422, QStringLiteral("quoteToken, startTrial and legalAcceptances required"));
                return;
            }
            // Quotes have no time limit: one is missing when its token was never issued or has
            // already been spent.
            auto quote = orders.quotes.find(body["quoteToken"].get<std::string>());
            if (quote == orders.quotes.end()) {
                responder->fail(422, QStringLiteral("quote expired"));
                return;
            }
            const Json& accepted = body["legalAcceptances"];
            // Equal sizes are checked first so that the loop below can index both lists with the
            // same position.
            if (accepted.size() != orders.legalDocuments.size()) {
                responder->fail(422, QStringLiteral("accept every document"));
                return;
            }
            for (size_t i = 0; i < accepted.size(); ++i) {
                const Json& d = orders.legalDocuments[i];
                const Json id = d.contains("id") ? d["id"] : d.value("documentId", Json());
                const Json want{{"documentId", id}, {"version", d["version"]}, {"contentHash", d["contentHash"]}};
                // The whole object is compared, so an extra member, another version or a different
                // document order is refused. The order of members within an acceptance does not
                // matter.
                if (accepted[i] != want) {
                    responder->fail(422, QStringLiteral("acceptance does not match the document"));
                    return;
                }
            }
            // Asking for a trial the package does not offer is no error; the checkout then simply
            // awaits payment.
            const bool trial = body["startTrial"].get<bool>() && quote->second.value("trialEnabled", false);
            const int id = orders.nextCheckout++;
            Json record = Json::object();
            record["checkoutId"] = id;
            record["packageName"] = quote->second.value("package", Json());
            record["package"] = quote->second.value("package", Json());
            // A trial skips the payment step and is ready for set-up at once.
            record["status"] = trial ? "workspace_setup_pending" : "awaiting_payment";
            record["checkoutStatus"] = trial ? "trial" : "open";
            record["currency"] = quote->second.value("currency", Json());
            record["totalMinor"] = quote->second.value("totalMinor", Json());
            // The flag is copied into the record, so changing firstWorkspace later does not alter
            // what this checkout's set-up demands.
            record["isFirstWorkspace"] = orders.firstWorkspace;
            record["profileDefaults"] = Json{{"displayName", "Asha Rao"}, {"email", "asha@halvex.example"}};
            orders.checkouts[id] = record;
            // Erased only after the last read through the iterator. Each quote makes one checkout,
            // while the refusals above keep it, so a corrected request may use the same token.
            orders.quotes.erase(quote);
            responder->envelope(Json{{"checkoutId", id}, {"status", record["status"]}});
        }));
    service.route(
        "GET", QStringLiteral("/api/v1/checkouts/:id"),
        guarded([&orders](const Request& request, std::shared_ptr<Responder> responder) {
            // An id that is not a number becomes 0, which ends in 404 unless a checkout is stored
            // under 0.
            auto it = orders.checkouts.find(request.params.value(QStringLiteral("id")).toInt());
            if (it == orders.checkouts.end()) {
                responder->fail(404, QStringLiteral("no such checkout"));
                return;
            }
            responder->envelope(it->second);
        }));
    service.route("GET", QStringLiteral("/api/v1/payments/providers"),
                  guarded([&orders](const Request&, std::shared_ptr<Responder> responder) {
                      responder->envelope(orders.providers);
                  }));

    // A payment of a checkout moves it on and passes to the billing endpoint, which answers with the
    // checkout link; an unknown or settled checkout is refused here.
    service.intercept([&orders, &session](const Request& request, std::shared_ptr<Responder> responder) {
        if (request.method != "POST" || request.path != QLatin1String("/api/v1/native/billing"))
            return false;
        const Json body = request.json();
        // A request without a valid sign-in is passed on, not refused, which leaves the answer to
        // the billing endpoint.
        if (!body.is_object() || body.value("kind", Json()) != "checkout" || !session.authorized(request))
            return false;
        // The type is checked before the lookup, so a checkoutId sent as text is answered like an
        // unknown one.
        const Json id = body.value("checkoutId", Json());
        auto it = id.is_number_integer() ? orders.checkouts.find(id.get<int>()) : orders.checkouts.end();
        if (it == orders.checkouts.end()) {
            responder->fail(404, QStringLiteral("no such checkout"));
            return true;
        }
        const QString status = ordersTextOf(it->second["status"]);
        // A failed or pending payment may be tried again; trials, completed checkouts and other
        // statuses get 409.
        if (status != QLatin1String("awaiting_payment") && status != QLatin1String("payment_failed") &&
            status != QLatin1String("payment_pending")) {
            responder->fail(409, QStringLiteral("checkout is not awaiting payment"));
            return true;
        }
        const Json input = body.value("input", Json::object());
        if (!devservice::filledText(input, "provider") || !devservice::filledText(input, "customerName") ||
            !devservice::filledText(input, "customerEmail")) {
            responder->fail(422, QStringLiteral("provider, customerName and customerEmail required"));
            return true;
        }
        // The status moves after all the checks, so a refused payment leaves the checkout as it
        // was. Returning false then lets the billing endpoint write the answer.
        it->second["status"] = orders.statusAfterPaymentRequest.toStdString();
        return false;
    });

    // The set-up of a paid checkout: the new workspace joins the signed-in account.
    service.route(
        "POST", QStringLiteral("/api/v1/checkouts/:id"),
        guarded([&orders, &session](const Request& request, std::shared_ptr<Responder> responder) {
            auto it = orders.checkouts.find(request.params.value(QStringLiteral("id")).toInt());
            if (it == orders.checkouts.end()) {
                responder->fail(404, QStringLiteral("no such checkout"));
                return;
            }
            const Json body = request.json();
            // Recorded before the status and the details are checked, so refused set-ups of a
            // known checkout are kept too.
            orders.setupRequests.append(body);
            Json& record = it->second;
            if (record.value("status", std::string()) != "workspace_setup_pending") {
                responder->fail(409, QStringLiteral("checkout is not ready for set-up"));
                return;
            }
            using devservice::filledText;
            // The \z anchor matches at the very end, where $ would also accept a trailing line
            // break. "IN" passes; "in" and "IND" do not.
            static const QRegularExpression country(QStringLiteral("^[A-Z]{2}\\z"));
            const Json billing = body.value("billingProfile", Json());
            const QString type = ordersTextOf(body.value("type", Json()));
            const bool first = record.value("isFirstWorkspace", false);
            // Some members must be present exactly when they apply: "profile" for a first
            // workspace, "organisation" for that type. Sending one where it does not belong fails
            // like leaving it out. The profile's presence is settled before its fields are read,
            // so the order of these conditions matters.
            const bool ok =
                body.is_object() && filledText(body, "name") && filledText(body, "billingTimezone") &&
                (type == QLatin1String("personal") || type == QLatin1String("organisation")) &&
                billing.is_object() && filledText(billing, "displayName") &&
                filledText(billing, "contactEmail") && filledText(billing, "addressLine1") &&
                filledText(billing, "city") && filledText(billing, "region") &&
                filledText(billing, "postalCode") &&
                country.match(ordersTextOf(billing.value("countryCode", Json()))).hasMatch() &&
                body.contains("profile") == first &&
                (!first ||
                 (filledText(body["profile"], "displayName") && filledText(body["profile"], "email"))) &&
                body.contains("organisation") == (type == QLatin1String("organisation")) &&
                !body.contains("personalName") && !body.contains("personalEmail") &&
                !body.contains("organisationName");
            if (!ok) {
                responder->fail(422, QStringLiteral("check the set-up details"));
                return;
            }
            int top = 0;
            // Public ids that are not numbers count as 0. The result is one above the highest id
            // but at least 61: with 1002 as the highest, the new workspace gets 1003.
            for (const Json& w : session.workspaces)
                top = std::max(top, QString::fromStdString(w.value("publicId", std::string())).toInt());
            const std::string publicId = std::to_string(std::max(top, 60) + 1);
            session.workspaces.push_back(Json{{"id", int(session.workspaces.size()) + 100},
                                              {"publicId", publicId},
                                              {"name", body["name"]}});
            // Gives the new workspace an empty mailbox list under the same public id the reply
            // returns.
            session.mailboxes[QString::fromStdString(publicId)] = Json::array();
            // Leaving "workspace_setup_pending" makes a repeated set-up answer 409, so one
            // checkout cannot create two workspaces.
            record["status"] = "completed";
            record["checkoutStatus"] = "closed";
            record["workspace"] = body["name"];
            responder->envelope(Json{{"checkoutId", record["checkoutId"]}, {"status", "completed"}, {"workspaceId", publicId}});
        }));
}
