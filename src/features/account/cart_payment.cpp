// The payment of the cart: prepare one order per priced item, quote the orders together, pay them
// through the checked browser checkout, and ask for the batch's status. The attempt (request id,
// orders, batch) is in the preference store before and after every pay, so a restart names the same
// request and finds the same batch.
#include "features/account/cart_state.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "core/preferences.h"
#include "core/startup_providers.h"
#include "features/account/native_commerce.h"
#include "kit/billing_workflows.h"
#include "kit/kit_values.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace cr {

namespace {

// A missing key gives one shared null value, so lookups can be nested without a check. Otherwise
// the result refers into object and must not outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    const Json* m = json::member(object, key);
    return m ? *m : none;
}
bool isLifetime(const Json& item) {
    return json::text(commerceMap(member(item, "product")), "billingMode") == QLatin1String("lifetime");
}
// The name returned here both picks the fields of the prepare request and is passed to
// commerceCall, so "buckets" is handled as "storage" in both.
QString pricingService(const Json& item) {
    const QString service = json::text(commerceMap(member(item, "product")), "service");
    return service == QLatin1String("buckets") ? QStringLiteral("storage") : service;
}
// One acceptance per legal document of the quote, values as the quote gave them.
Json acceptances(const Json& quote) {
    Json out = Json::array();
    for (const Json& doc : commerceRows(member(quote, "legalDocuments"))) {
        const Json* id = json::member(doc, "documentId");
        Json a = Json::object();
        // A documentId that is missing or null falls back to the document's id.
        a["documentId"] = id && !id->is_null() ? *id : member(doc, "id");
        a["version"] = member(doc, "version");
        a["contentHash"] = member(doc, "contentHash");
        out.push_back(std::move(a));
    }
    return out;
}
// The id of a reply as text: the first key present that is not null.
QString idText(const Json& reply, const char* key, const char* fallback) {
    for (const char* k : {key, fallback}) {
        const Json& v = member(reply, k);
        // Empty text is passed over like null: a batchId of "" beside an id of "b7" gives "b7".
        if (!v.is_null() && !json::text(v).isEmpty())
            return json::text(v);
    }
    return {};
}

} // namespace

// Takes the next step of the payment: status if a batch is known, pay if there is a quote,
// otherwise prepare. True means that a step was started, not that it succeeded; the steps report
// failures through notify. A QCoro task runs at once up to its first wait, so setBusy(true) is
// reached before this returns.
bool NativeCartState::runMain() {
    if (busy_ || loading_)
        return false;
    // Comes before mainEnabled, so that a batch already paid for or restored can be asked about
    // whatever the cart now allows.
    if (batchId_) {
        refreshPayment();
        return true;
    }
    if (!mainEnabled())
        return false;
    if (paymentQuote_)
        paying();
    else
        preparing();
    return true;
}

void NativeCartState::refreshPayment() {
    if (busy_)
        return;
    refreshing();
}

// Sends one cart-payment action for the scoped workspace and returns the data of the reply as a
// map. Failures are thrown, for the callers' catch blocks to show.
QCoro::Task<Json> NativeCartState::payment(Json input) {
    QPointer<NativeCartState> self(this);
    QPointer<ProviderScope> scope = scope_;
    ensureScope();
    const std::optional<qint64> n = workspaceNumber(scopedWorkspace_);
    if (!n)
        throw ApiFailure(commercetext::chooseWorkspace, 0);
    std::shared_ptr<ApiClient> client = scopedApi_.lock();
    Json body = Json::object();
    body["kind"] = "cart-payment";
    body["workspaceId"] = *n;
    body["input"] = std::move(input);
    RequestOptions options{.body = std::move(body)};
    ApiReply reply = co_await client->request(QStringLiteral("POST"), billingPath, std::move(options));
    // The state object may be destroyed during the request. A throw ends the task without a
    // result, and the caller, which checks its own pointer, then stays silent.
    if (!self)
        throw ApiFailure(carttext::scopeChanged, 0);
    // Checked again because the scope may have changed during the wait; the reply is passed on
    // only after this.
    ensureScope();
    co_return commerceMap(reply.data);
}

QCoro::Task<void> NativeCartState::preparing() {
    QPointer<NativeCartState> self(this);
    QPointer<ProviderScope> scope = scope_;
    setBusy(true);
    try {
        if (!scope || !cart_)
            throw ApiFailure(failure::genericAction, 0);
        const std::vector<Json> items = cartItems();
        // Copied once, so that every prepare request names the same cart version even if cart_
        // changes between the waits.
        const Json version = member(*cart_, "version");
        bool lone = false;
        // A single quoted lifetime item is bought directly and gets no order or payment quote.
        // With two or more quotes, a lifetime item goes through the prepare loop like the rest.
        if (quotes_.size() == 1) {
            for (const Json& item : items) {
                const Json* quote = quoteOf(json::text(item, "id"));
                if (!quote)
                    continue;
                if (isLifetime(item)) {
                    lone = true;
                    const Json q = *quote;
                    co_await payLifetime(item, q);
                }
                // The first quoted item decides. After payLifetime the object may be gone, so only
                // locals are used from here to the next check of self.
                break;
            }
        }
        if (!lone) {
            QStringList orders;
            for (const Json& item : items) {
                const QString id = json::text(item, "id");
                const Json* found = quoteOf(id);
                // Items without a quote are left out of the payment rather than stopping it.
                if (!found)
                    continue;
                // A copy, so that nothing depends on the pointer from quoteOf across the wait
                // below.
                const Json quote = *found;
                const QString service = pricingService(item);
                Json input = Json::object();
                input["action"] = "prepare";
                input["itemId"] = id.toStdString();
                input["cartVersion"] = version;
                input["legalAcceptances"] = acceptances(quote);
                if (destinations_.contains(id))
                    input["spaceId"] = destinations_.value(id).toStdString();
                const std::string account = billingAccountId_.value_or(QString()).toStdString();
                // The fields differ by service: email and storage state the expected total, while
                // the other two branches send the quote's fingerprint and a maximum amount.
                if (service == QLatin1String("email")) {
                    // The item's own id serves as request id, so preparing the same item again
                    // names the same request.
                    input["requestId"] = id.toStdString();
                    input["expectedTotalMinor"] = member(quote, "totalMinor");
                    input["offerVersion"] = member(quote, "offerVersion");
                    input["acceptTerms"] = true;
                    input["provider"] = "cashfree";
                    input["billingAccountId"] = account;
                } else if (service == QLatin1String("storage")) {
                    input["billingAccountId"] = account;
                    input["expectedTotalMinor"] = member(quote, "totalMinor");
                    input["acceptTerms"] = true;
                    input["provider"] = "cashfree";
                } else if (service == QLatin1String("mail-addon")) {
                    input["billingAccountId"] = account;
                    input["fingerprint"] = member(quote, "fingerprint");
                    input["maximumMinor"] = member(quote, "totalMinor");
                    input["provider"] = "cashfree";
                } else {
                    input["billingAccountId"] = account;
                    input["fingerprint"] = member(quote, "fingerprint");
                    input["maximumMinor"] = member(quote, "totalMinor");
                    input["acceptRecurring"] = true;
                }
                ensureScope();
                // Orders are prepared one after another. If one fails, the exception skips the
                // remaining items and orderIds_ keeps its earlier value.
                Json reply = co_await commerceCall(*scope, service, std::move(input));
                if (!self)
                    co_return;
                ensureScope();
                // The order id may be given directly or inside an order object: a reply with only
                // order.id "o5" gives "o5". A null orderId counts as missing.
                QString order = json::text(reply, "orderId");
                if (order.isEmpty() || member(reply, "orderId").is_null())
                    order = json::text(commerceMap(member(reply, "order")), "id");
                if (order.isEmpty())
                    throw ApiFailure(carttext::needsReview, 0);
                orders << order;
            }
            // Set and stored only when every quoted item has its order, and before the quote is
            // requested, so a failed quote does not lose the ids.
            orderIds_ = orders;
            rememberPayment();
            Json input = Json::object();
            input["action"] = "quote";
            input["orderIds"] = Json::array();
            for (const QString& o : orders)
                input["orderIds"].push_back(o.toStdString());
            input["useWallet"] = useWallet_;
            Json quote = co_await payment(std::move(input));
            if (!self)
                co_return;
            // From now on runMain takes the pay step instead of preparing.
            paymentQuote_ = std::move(quote);
        }
    } catch (...) {
        // Nobody awaits this task, so the failure has to be shown here; if the object is gone,
        // there is nothing left to show it on.
        if (self)
            notify(safeFailureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

QCoro::Task<void> NativeCartState::paying() {
    QPointer<NativeCartState> self(this);
    setBusy(true);
    try {
        if (!paymentQuote_)
            throw ApiFailure(failure::genericAction, 0);
        // A copy, so that the fingerprint and the amounts sent belong to one quote.
        const Json quote = *paymentQuote_;
        // If storing throws, no pay request goes out. requestId_ is not renewed after a failed
        // pay, so a retry carries the same one.
        rememberPayment();
        Json input = Json::object();
        input["action"] = "pay";
        input["requestId"] = requestId_.toStdString();
        input["orderIds"] = Json::array();
        for (const QString& o : orderIds_)
            input["orderIds"].push_back(o.toStdString());
        input["fingerprint"] = member(quote, "fingerprint");
        input["expectedTotalMinor"] = member(quote, "totalMinor");
        input["maximumGatewayMinor"] = member(quote, "gatewayMinor");
        input["useWallet"] = useWallet_;
        Json reply = co_await payment(std::move(input));
        if (!self)
            co_return;
        const QString batch = idText(reply, "batchId", "id");
        // Without a batch id there is nothing to ask the status of, and the next runMain does not
        // go to the status step.
        if (batch.isEmpty())
            batchId_.reset();
        else
            batchId_ = batch;
        // Stored before the browser is opened: if openPayment throws, the batch is still known and
        // the next runMain asks for its status instead of paying again.
        rememberPayment();
        Q_EMIT changed();
        openPayment(reply);
        notify(carttext::checkStatus);
    } catch (...) {
        if (self)
            notify(safeFailureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// Buys one lifetime item in a single request, leaving orderIds_ and batchId_ as they are. It has
// no catch of its own; exceptions reach the one in preparing. The arguments are taken by value
// because the coroutine outlives the call expression.
QCoro::Task<void> NativeCartState::payLifetime(Json item, Json quote) {
    QPointer<NativeCartState> self(this);
    ensureScope();
    std::shared_ptr<ApiClient> client = scopedApi_.lock();
    Json input = Json::object();
    input["action"] = "purchase";
    input["itemId"] = json::text(item, "id").toStdString();
    input["cartVersion"] = cart_ ? member(*cart_, "version") : Json();
    input["expectedTotalMinor"] = member(quote, "totalMinor");
    input["billingAccountId"] = billingAccountId_.value_or(QString()).toStdString();
    input["acceptTerms"] = true;
    // The wallet choice is expressed through the provider here, not through a useWallet field as
    // in the cart payment.
    input["provider"] = useWallet_ ? "wallet_first" : "cashfree";
    input["legalAcceptances"] = acceptances(quote);
    Json body = Json::object();
    body["kind"] = "storefront-storage";
    body["input"] = std::move(input);
    RequestOptions options{.body = std::move(body)};
    ApiReply reply = co_await client->request(QStringLiteral("POST"), billingPath, std::move(options));
    if (!self)
        co_return;
    ensureScope();
    openPayment(commerceMap(reply.data));
    notify(carttext::refreshActivation);
}

void NativeCartState::openPayment(const Json& reply) {
    ensureScope();
    const Json* member = json::member(reply, "browserCheckoutUrl");
    // A reply without a link is no failure: nothing is opened and the caller goes on to its
    // notice.
    if (!member || member->is_null())
        return;
    const QString link = json::text(*member);
    // Without a web origin at all it is no checkout link; anything else must be the service's page.
    const QUrl url(link);
    // Text such as "/pay/1" has no scheme or host and ends in the general failure; a web link that
    // acceptedCheckoutLink turns down gets the message about an unverified link.
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw ApiFailure(failure::genericAction, 0);
    const std::optional<QUrl> accepted = acceptedCheckoutLink(link, scope_->read(apiClientProvider).server());
    if (!accepted)
        throw ApiFailure(carttext::linkUnverified, 0);
    const NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    UrlLauncher* launcher = components ? components->urlLauncher() : nullptr;
    // Opens the URL that the check returned, not the raw text of the reply. The host's launcher is
    // preferred, and the desktop's is used when there is none.
    const bool opened = launcher ? launcher->launch(*accepted) : QDesktopServices::openUrl(*accepted);
    if (!opened)
        throw ApiFailure(carttext::couldNotOpen, 0);
}

QCoro::Task<void> NativeCartState::refreshing() {
    QPointer<NativeCartState> self(this);
    // With no batch to ask about, a refresh just reloads the cart.
    if (!batchId_) {
        co_await reloading();
        co_return;
    }
    setBusy(true);
    try {
        Json input = Json::object();
        input["action"] = "status";
        input["batchId"] = batchId_->toStdString();
        input["reconcile"] = true;
        Json reply = co_await payment(std::move(input));
        if (!self)
            co_return;
        const QString status = json::text(reply, "status");
        notify(QStringLiteral("Payment: ") + readable(status));
        // Any other status keeps the batch and the stored record, so the next refresh asks about
        // the same payment.
        if (status == QLatin1String("fulfilled")) {
            preferences().remove(recoveryKey());
            batchId_.reset();
            orderIds_.clear();
            // A new id separates the next purchase from the finished one. Without braces it has 36
            // characters, the shape restorePayment accepts.
            requestId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
            Q_EMIT changed();
            co_await reloading();
        }
    } catch (...) {
        if (self)
            notify(safeFailureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// Writes the whole attempt as one JSON text under the recovery key, replacing the earlier record.
// A missing batch is written as null, which restorePayment reads as none.
void NativeCartState::rememberPayment() {
    ensureScope();
    Json value = Json::object();
    value["requestId"] = requestId_.toStdString();
    value["orderIds"] = Json::array();
    for (const QString& o : orderIds_)
        value["orderIds"].push_back(o.toStdString());
    value["batchId"] = batchId_ ? Json(batchId_->toStdString()) : Json(nullptr);
    preferences().setValue(recoveryKey(), QString::fromStdString(value.dump()));
}

// Takes up a stored attempt. Everything is checked before the first member is assigned, so a
// damaged record changes nothing. With a batch, runMain then goes to the status step; the payment
// quote is not part of the record.
void NativeCartState::restorePayment() {
    const QString text = preferences().stringValue(recoveryKey());
    if (text.isEmpty())
        return;
    // Parsing without exceptions: malformed text gives a discarded value, which the object test
    // below rejects.
    const Json record = Json::parse(text.toStdString(), nullptr, false);
    if (!record.is_object())
        return;
    // Ends in \z because $ would also match before a final line break.
    static const QRegularExpression requestShape(QStringLiteral("^[a-fA-F0-9-]{36}\\z"));
    const Json& request = member(record, "requestId");
    const Json& orders = member(record, "orderIds");
    const Json& batch = member(record, "batchId");
    if (!request.is_string() || !requestShape.match(json::text(request)).hasMatch() || !orders.is_array() ||
        !(batch.is_null() || batch.is_string()))
        return;
    QStringList ids;
    for (const Json& o : orders) {
        // One entry that is empty or not text rejects the whole record, rather than restoring part
        // of the orders.
        if (!o.is_string() || o.get<std::string>().empty())
            return;
        ids << json::text(o);
    }
    if (!scopeActive())
        return;
    requestId_ = json::text(request);
    orderIds_ = ids;
    if (batch.is_string())
        batchId_ = json::text(batch);
    else
        batchId_.reset();
    Q_EMIT changed();
}

} // namespace cr
