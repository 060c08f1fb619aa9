// The commerce endpoint, the billing endpoint and its checkout page, and the subscription forms.
#include "area_commerce.h"

#include "area_session.h"
#include "area_storage.h"

namespace devservice {

// The seed values are what the handlers below answer from. They are ordinary members, so a test
// can replace a quote or a catalogue on the area before the client asks for it.
CommerceArea::CommerceArea() {
    configuration = Json::parse(R"({
        "mail": {"terms": [{"months": 1, "amountMinor": 9900}, {"months": 12, "amountMinor": 99000},
                           {"months": 24, "amountMinor": 178800}], "checkoutEnabled": true},
        "lifetimeStorage": {"plans": [{"capacityGb": 100, "amountMinor": 499900},
                                      {"capacityGb": 1000, "amountMinor": 3999900}], "checkoutEnabled": true}})");
    // Several currencies and exponents, one with a display map that differs from the outer amount.
    quotes[QStringLiteral("application-slots")] =
        Json::parse(R"({"currency": "INR", "exponent": 2, "subtotalMinor": 49900, "taxMinor": 8982, "totalMinor": 58882})");
    // The outer amount of 1 has no exponent, while the display map holds 1299 at exponent 2, which
    // is USD 12.99. A client that reads the outer pair shows a plainly different price.
    quotes[QStringLiteral("resource-disk/hosting-disk")] = Json::parse(
        R"({"currency": "INR", "subtotalMinor": 1, "display": {"currency": "USD", "exponent": 2, "subtotalMinor": 1299}})");
    // Exponent 0 means there are no minor units, so 1800 is 1800 yen and dividing by 100 would
    // show 18.
    quotes[QStringLiteral("resource-disk/shared-cpu")] =
        Json::parse(R"({"currency": "JPY", "exponent": 0, "subtotalMinor": 1800})");
    // Exponent 3 puts the point three digits from the right, so 12345 reads as 12.345.
    quotes[QStringLiteral("resource-disk/memory")] =
        Json::parse(R"({"currency": "KWD", "exponent": 3, "subtotalMinor": 12345})");
    // This amount is beyond 2^53 but fits a signed 64-bit integer. A client that passes it through
    // a double loses the last digits.
    quotes[QStringLiteral("resource-disk/advanced-recovery")] =
        Json::parse(R"({"currency": "INR", "exponent": 2, "subtotalMinor": 900000000000000123})");
    quotes[QStringLiteral("database-slots")] =
        Json::parse(R"({"currency": "INR", "exponent": 2, "subtotalMinor": 29900})");
    quotes[QStringLiteral("resource-disk/database-disk")] =
        Json::parse(R"({"currency": "EUR", "exponent": 2, "subtotalMinor": 750})");
    // This is kept apart from the quotes because it is a whole catalogue. It answers the service
    // "mail-addon" when no kind is given.
    mailCatalogue = Json::parse(R"({"enabled": true,
        "boxes": [{"id": "mb-hello", "address": "hello@halvex.example", "storageActive": false, "paid": true},
                  {"id": "mb-support", "address": "support@halvex.example", "storageActive": true, "paid": false},
                  {"id": "mb-sales", "address": "sales@halvex.example", "storageActive": false, "paid": false}],
        "storagePacks": [{"gb": 10, "monthlyMinor": 4900}, {"gb": 50, "monthlyMinor": 19900}],
        "sending": {"blockRecipients": 5000, "amountMinor": 29900}})");
    // The plans differ in shape on purpose of reading: the third has planName in place of name and
    // a number as its priceId, so a reader must cope with both forms.
    subscriptionSeed = Json::parse(R"({
        "active": {"planName": "Starter", "status": "Active", "currentPeriodEnd": "2027-01-31"},
        "plans": [{"name": "Starter", "priceId": "price_starter_m", "interval": "month"},
                  {"name": "Growth", "priceId": "price_growth_m", "interval": "month"},
                  {"planName": "Scale", "priceId": 3003, "interval": "year"}],
        "paymentProviders": ["cashfree", "razorpay_upi"]})");
}

// The first call for a workspace copies the seed and later calls return that copy, so a change to
// the seed reaches just the workspaces not yet touched. Map nodes do not move, so the reference
// stays good while other workspaces are added.
Json& CommerceArea::subscription(const QString& workspace) {
    auto it = subscriptions.find(workspace);
    if (it == subscriptions.end())
        it = subscriptions.emplace(workspace, subscriptionSeed).first;
    return it->second;
}

CommerceArea& commerceArea(DevService& service) {
    return service.state<CommerceArea>(CommerceArea::key);
}

} // namespace devservice

// The handlers keep references to the two area objects and the service pointer, so those must
// outlive the routes and stay at their address.
DEVSERVICE_AREA(commerceArea) {
    using devservice::Json;
    using devservice::Request;
    using devservice::Responder;
    devservice::DevService* svc = &service;
    auto& commerce = devservice::commerceArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    session.service = &service;

    // Wraps a handler so that the session is checked on each request before the handler runs. A
    // refused request gets 401 and changes nothing in this area. The handler is copied into the
    // closure, as the local it came from ends with this function.
    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };
    // A missing value, null or a number gives an empty string here, so the comparisons that follow
    // fall through to their refusal instead of throwing.
    auto text = [](const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); };

    service.route("POST", QStringLiteral("/api/v1/native/commerce"),
                  guarded([&commerce, text](const Request& request, std::shared_ptr<Responder> responder) {
                      const Json body = request.json();
                      // The order of the tests matters: body is const, and reading a key that is
                      // absent from a const object is undefined, so contains comes before the
                      // subscript.
                      if (!body.is_object() || !body.contains("operation") || !body["operation"].is_string()) {
                          responder->fail(400, QStringLiteral("operation required"));
                          return;
                      }
                      const QString op = text(body["operation"]);
                      const Json input = body.value("input", Json::object());
                      if (op == QLatin1String("configuration")) {
                          // Counts down one per read: with 2 set, two reads answer 500 and the
                          // third gets the configuration.
                          if (commerce.failConfiguration > 0) {
                              --commerce.failConfiguration;
                              responder->fail(500, QStringLiteral("configuration unavailable"));
                              return;
                          }
                          responder->envelope(commerce.configuration);
                      } else if (op == QLatin1String("cart-read")) {
                          responder->envelope(Json{{"version", "v" + std::to_string(commerce.cartVersion)},
                                                   {"items", commerce.cartItems},
                                                   {"wishlist", commerce.cartWishlist}});
                      } else if (op == QLatin1String("cart-write")) {
                          // A write replaces the whole item list and is not merged with it, so the
                          // client must send the items it wants to keep.
                          if (input.value("action", Json()) != "replace" || !input.contains("items") ||
                              !input["items"].is_array()) {
                              responder->fail(422, QStringLiteral("replace with items"));
                              return;
                          }
                          // The version guards against lost updates. Two clients read v1; the
                          // first write is accepted and makes it v2, and the second, still
                          // carrying v1, gets 409 and must read again.
                          if (input.value("version", Json()) != "v" + std::to_string(commerce.cartVersion)) {
                              responder->fail(409, QStringLiteral("cart changed"));
                              return;
                          }
                          commerce.cartItems = input["items"];
                          // A write without a wishlist empties the stored one.
                          commerce.cartWishlist = input.value("wishlist", Json::array());
                          ++commerce.cartVersion;
                          // Refused writes returned earlier, so this counts accepted ones and
                          // moves in step with the version.
                          ++commerce.cartWrites;
                          responder->envelope(Json{{"version", "v" + std::to_string(commerce.cartVersion)}});
                      } else if (op == QLatin1String("addon-catalogue")) {
                          if (!body.contains("workspaceId") || !body["workspaceId"].is_number_integer()) {
                              responder->fail(422, QStringLiteral("workspace required"));
                              return;
                          }
                          const QString service = text(input.value("service", Json()));
                          // The test comes before the quote lookup, since no quote is seeded under
                          // the plain name "mail-addon" and the request would end in 404.
                          if (service == QLatin1String("mail-addon") && !input.contains("kind")) {
                              responder->envelope(commerce.mailCatalogue);
                              return;
                          }
                          const QString kind = text(input.value("kind", Json()));
                          // Service "resource-disk" with kind "memory" looks up
                          // "resource-disk/memory". An absent or non-string kind leaves the
                          // service name alone as the key.
                          auto it = commerce.quotes.find(kind.isEmpty() ? service : service + QLatin1Char('/') + kind);
                          if (it == commerce.quotes.end()) {
                              responder->fail(404, QStringLiteral("no such add-on"));
                              return;
                          }
                          responder->envelope(it->second);
                      } else {
                          // Other areas are asked after the built-in operations, so they cannot
                          // take over one of those names. The first that returns true owns the
                          // responder and has to see to the answer.
                          for (const auto& extension : commerce.operations)
                              if (extension(op, body, responder))
                                  return;
                          responder->fail(400, QStringLiteral("unknown operation"));
                      }
                  }));

    service.route(
        "POST", QStringLiteral("/api/v1/native/billing"),
        guarded([svc, &commerce, text](const Request& request, std::shared_ptr<Responder> responder) {
            const Json body = request.json();
            if (!body.is_object() || !body.contains("input") || !body["input"].is_object()) {
                responder->fail(422, QStringLiteral("kind and input required"));
                return;
            }
            const QString kind = text(body.value("kind", Json()));
            // Here the other areas go first. A kind they take is not recorded in billingRequests
            // and uses up no order number.
            for (const auto& extension : commerce.billingKinds)
                if (extension(kind, body, responder))
                    return;
            // The body is recorded and the order number taken before the kind is checked, so an
            // unknown kind leaves a trace too and the next order number moves on.
            commerce.billingRequests.append(body);
            const int order = commerce.nextOrder++;
            if (kind == QLatin1String("subscription-change")) {
                // The number becomes decimal text, the same form as the :ws part of the
                // subscription paths, so both routes reach one record.
                const QString ws = QString::number(body.value("workspaceId", Json(0)).get<qint64>());
                // There is one pending change per workspace and a newer one replaces it. Order
                // 7001 gives the id "chg-7001", which the DELETE route below expects.
                commerce.subscription(ws)["pendingChange"] =
                    Json{{"id", "chg-" + std::to_string(order)}, {"priceId", body["input"].value("priceId", Json())},
                         {"status", "Pending"}};
            } else if (kind == QLatin1String("storage-allocation")) {
                // This is a reference into the storage area's own record, so the change shows up
                // wherever that record is read.
                Json& billing = devservice::storageState(*svc).space(text(body.value("spaceId", Json()))).billing;
                // A missing or non-array value is replaced first, because push_back on a JSON
                // value such as an object or a string throws.
                if (!billing.contains("pendingChanges") || !billing["pendingChanges"].is_array())
                    billing["pendingChanges"] = Json::array();
                // Unlike the plan change, allocations pile up in a list. The order number is text
                // here and an integer in the reply.
                billing["pendingChanges"].push_back(Json{{"billingOrderPublicId", std::to_string(order)},
                                                         {"allocatedGb", body["input"].value("allocatedGb", Json())},
                                                         {"status", "Pending"}});
            } else if (kind != QLatin1String("subscription-payment") && kind != QLatin1String("storage-payment") &&
                       kind != QLatin1String("checkout")) {
                // The payment and checkout kinds change no state and go on to the reply; a name
                // outside the known ones ends here.
                responder->fail(422, QStringLiteral("unknown kind"));
                return;
            }
            Json reply{{"accepted", true}, {"orderId", order}};
            if (commerce.needsPayment) {
                // A set checkoutUrl wins; otherwise order 7001 gives a link to the view route
                // below ending in "?order=7001".
                const QString link = !commerce.checkoutUrl.isEmpty()
                                         ? commerce.checkoutUrl
                                         : svc->origin() + QStringLiteral("/api/v1/native/billing/view?order=") +
                                               QString::number(order);
                reply["browserCheckoutUrl"] = link.toStdString();
            }
            responder->envelope(reply);
        }));

    // This route is not wrapped in guarded, so a browser without the client's session can open the
    // page. The order in the query is not read.
    service.route("GET", QStringLiteral("/api/v1/native/billing/view"),
                  [&commerce](const Request&, std::shared_ptr<Responder> responder) {
                      ++commerce.checkoutViews;
                      responder->send(200, "text/html; charset=utf-8",
                                      "<!doctype html><title>Checkout</title><p>Checkout of the local service.</p>");
                  });

    const QString sub = QStringLiteral("/api/v1/workspaces/:ws/subscription");
    // Answers the whole record, with pendingChange in it just while one is open.
    service.route("GET", sub + QStringLiteral("/change"),
                  guarded([&commerce](const Request& request, std::shared_ptr<Responder> responder) {
                      responder->envelope(commerce.subscription(request.params.value(QStringLiteral("ws"))));
                  }));
    service.route("DELETE", sub + QStringLiteral("/changes/:id"),
                  guarded([&commerce](const Request& request, std::shared_ptr<Responder> responder) {
                      Json& s = commerce.subscription(request.params.value(QStringLiteral("ws")));
                      const std::string id = request.params.value(QStringLiteral("id")).toStdString();
                      // The id must match the open change, so an old id does not cancel a newer
                      // change, and a repeated cancel gets 404.
                      if (!s.contains("pendingChange") || s["pendingChange"].value("id", Json()) != id) {
                          responder->fail(404, QStringLiteral("no such change"));
                          return;
                      }
                      // Recorded after the check, so refused cancels do not appear here, in
                      // contrast to the two forms below, which record first.
                      commerce.formRequests.append(request.json());
                      s.erase("pendingChange");
                      responder->envelope(Json{{"cancelled", true}});
                  }));
    service.route("POST", sub + QStringLiteral("/cancellation"),
                  guarded([&commerce](const Request& request, std::shared_ptr<Responder> responder) {
                      const Json body = request.json();
                      commerce.formRequests.append(body);
                      Json& s = commerce.subscription(request.params.value(QStringLiteral("ws")));
                      // Sets a flag and leaves the status as it is. Sending false takes the
                      // cancellation back, and a missing field counts as false.
                      s["active"]["cancelAtPeriodEnd"] = body.value("cancelAtPeriodEnd", Json(false));
                      responder->envelope(s["active"]);
                  }));
    service.route("POST", QStringLiteral("/api/v1/storage/spaces/:space/term"),
                  guarded([svc, &commerce](const Request& request, std::shared_ptr<Responder> responder) {
                      const Json body = request.json();
                      commerce.formRequests.append(body);
                      Json& billing =
                          devservice::storageState(*svc).space(request.params.value(QStringLiteral("space"))).billing;
                      // The action is stored as sent, without a check against known names, and
                      // comes back in the billing record.
                      billing["renewal"] = body.value("action", Json());
                      responder->envelope(billing);
                  }));
}
