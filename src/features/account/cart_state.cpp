/*
 * Holds the cart page's state: it reads the cart, asks for a price for each item of the current
 * workspace and derives from the results what the view shows and whether the main button may be
 * pressed. Loads and edits are coroutines that check after a wait whether this object is still
 * there and whether user and workspace are the ones it was bound to. State changes are announced
 * by one broad signal, which also refreshes the cached row lists and raises their own narrower
 * signals. Edits rewrite the cart as a whole and then load it again, so prices, errors and
 * acceptances restart from the server's reply.
 */
#include "features/account/cart_state.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "core/native/native_components.h"
#include "core/preferences.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/account/native_commerce.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"

#include <QDesktopServices>
#include <QUrl>
#include <QUuid>

namespace cr {

namespace {

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
// Returns a shared null value for a missing key, so nested lookups can be chained without a check
// at each step. A found member is returned by reference into the object, so the object must
// outlive its use.
const Json& at(const Json& object, const char* key) {
    static const Json none;
    const Json* m = json::member(object, key);
    return m ? *m : none;
}
// The item's service for pricing: "buckets" counts as storage.
QString serviceOf(const Json& item) {
    const QString service = json::text(commerceMap(at(item, "product")), "service");
    return service == QLatin1String("buckets") ? QStringLiteral("storage") : service;
}
bool lifetime(const Json& item) {
    return json::text(commerceMap(at(item, "product")), "billingMode") == QLatin1String("lifetime");
}
// Tells whether the item needs a destination before it can be priced. Lifetime storage is left
// out, so it gets no destination list and is quoted without one.
bool storageItem(const Json& item) {
    const QString service = json::text(commerceMap(at(item, "product")), "service");
    return (service == QLatin1String("storage") || service == QLatin1String("buckets")) && !lifetime(item);
}
// Lists the services this page can quote. Pass the result of serviceOf(), not the raw name:
// "buckets" is not in the set and passes only as "storage".
bool priced(const QString& service) {
    static const QSet<QString> names{QStringLiteral("email"),         QStringLiteral("application-slots"),
                                     QStringLiteral("database-slots"), QStringLiteral("resource-disk"),
                                     QStringLiteral("mail-addon"),     QStringLiteral("storage")};
    return names.contains(service);
}
QString iconOf(const Json& item) {
    const QString service = json::text(commerceMap(at(item, "product")), "service");
    if (service == QLatin1String("email"))
        return QStringLiteral("mail");
    if (service == QLatin1String("domains"))
        return QStringLiteral("language");
    if (service == QLatin1String("storage") || service == QLatin1String("buckets"))
        return QStringLiteral("folder");
    return QStringLiteral("dns");
}
// Prefers "documentId" and falls back to "id" when it is absent or null. Acceptance, merging and
// the view's rows all use this one key, so they must keep going through here.
QString documentId(const Json& doc) {
    const Json* id = json::member(doc, "documentId");
    return json::text(id && !id->is_null() ? *id : at(doc, "id"));
}

} // namespace

// Without a scope this only wires the row lists. The scope and the session watch follow in
// classBegin().
NativeCartState::NativeCartState(QObject* parent) : QObject(parent), requestId_(newUuid()) {
    connect(this, &NativeCartState::changed, this, &NativeCartState::followLists);
}

// followLists() is connected before load() emits its first change, so the cached rows keep up from
// the start.
NativeCartState::NativeCartState(ProviderScope* scope, QObject* parent)
    : QObject(parent), scope_(scope), requestId_(newUuid()) {
    connect(this, &NativeCartState::changed, this, &NativeCartState::followLists);
    watchSession();
    load();
}

void NativeCartState::watchSession() {
    // What belongs to the current workspace is read from the session at every change of it.
    if (scope_)
        connect(&scope_->read(sessionProvider), &SessionController::changed, this, &NativeCartState::changed);
}

// Rebuilds the three row lists at each change but announces only those that differ. Toggling
// busy_, for example, emits changed() and none of the three row signals, so views bound to the
// rows are not refreshed for it.
void NativeCartState::followLists() {
    QVariantList rows = makeItems();
    if (rows != itemRows_) {
        itemRows_ = std::move(rows);
        Q_EMIT itemsChanged();
    }
    rows = makeAccounts();
    if (rows != accountRows_) {
        accountRows_ = std::move(rows);
        Q_EMIT accountsChanged();
    }
    rows = makeDocuments();
    if (rows != documentRows_) {
        documentRows_ = std::move(rows);
        Q_EMIT documentsChanged();
    }
}

NativeCartState::~NativeCartState() = default;

// Qt's QML engine calls this after construction and before it sets the properties, so the scope is
// in place by the time bindings write to them.
void NativeCartState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    watchSession();
}

Preferences& NativeCartState::preferences() const {
    return Preferences::shared();
}

// --- scope

void NativeCartState::fixScope() {
    // Binds once, at the first call that has a scope. Later calls change nothing, so a workspace
    // switch is seen as a difference from the stored values and does not move them.
    if (scoped_ || !scope_)
        return;
    scoped_ = true;
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    // The member does not keep the client alive: scopeActive() has to lock it and takes a client
    // that is gone as a lost scope.
    scopedApi_ = client;
    scopedEpoch_ = client->generation();
    scopedWorkspace_ = currentWorkspace();
    const auto credentials = client->credentials();
    // Without credentials the text "null" stands in the recovery key where the user id would be.
    scopedUser_ = credentials ? credentials->userId : QStringLiteral("null");
}

// Compares the present client generation and workspace with the bound ones, binding them first if
// need be. A switch from workspace 12 to 15 makes this false; going back to 12 makes it true again
// if the generation has not moved.
bool NativeCartState::scopeActive() {
    fixScope();
    if (!scope_)
        return false;
    std::shared_ptr<ApiClient> client = scopedApi_.lock();
    return client && client->generation() == scopedEpoch_ && currentWorkspace() == scopedWorkspace_;
}

// The throwing form of scopeActive(), for use inside the coroutines' try blocks, where the message
// ends up in pageError_ or in a notice.
void NativeCartState::ensureScope() {
    if (!scopeActive())
        throw ApiFailure(carttext::scopeChanged, 0);
}

// Built from the bound user and workspace, not the session's present ones, so the key stays the
// same over a workspace switch. User 7 in workspace 12 gives the prefix followed by "7.12".
QString NativeCartState::recoveryKey() {
    fixScope();
    return carttext::recoveryPrefix + scopedUser_ + QLatin1Char('.') + scopedWorkspace_;
}

QString NativeCartState::currentWorkspace() const {
    return scope_ ? scope_->read(sessionProvider).state().workspace : QString();
}

// --- derived values

std::vector<Json> NativeCartState::cartItems() const {
    return cart_ ? commerceRows(at(*cart_, "items")) : std::vector<Json>{};
}

std::vector<Json> NativeCartState::currentItems() const {
    std::vector<Json> out;
    const QString workspace = currentWorkspace();
    // cartItems() returns fresh copies, so moving items out of them leaves cart_ intact.
    for (Json& item : cartItems())
        if (json::text(item, "workspaceId") == workspace)
            out.push_back(std::move(item));
    return out;
}

// The pointer leads into quotes_ and is good only until that vector changes. Don't keep it across
// a wait, since a load clears and refills quotes_.
const Json* NativeCartState::quoteOf(const QString& itemId) const {
    for (const Quote& q : quotes_)
        if (q.itemId == itemId)
            return &q.quote;
    return nullptr;
}

// Merges the legal documents of all quotes by id, so a document shared by several items is
// accepted once. The first sighting fixes the position and the last one the content: quotes with
// [a, b] and [b, c] give a, b, c, with b taken from the second quote.
std::vector<Json> NativeCartState::documents() const {
    std::vector<Json> out;
    QHash<QString, size_t> index;
    for (const Quote& q : quotes_)
        for (const Json& doc : commerceRows(at(q.quote, "legalDocuments"))) {
            const QString id = documentId(doc);
            auto it = index.find(id);
            if (it == index.end()) {
                index.insert(id, out.size());
                out.push_back(doc);
            } else {
                out[*it] = doc;
            }
        }
    return out;
}

// A lifetime item has to be bought alone. One lifetime item by itself gives false; two items of
// which one or both are lifetime give true and block the review.
bool NativeCartState::lifetimeMix() const {
    const std::vector<Json> items = currentItems();
    if (items.size() < 2)
        return false;
    for (const Json& item : items)
        if (lifetime(item))
            return true;
    return false;
}

// Every item of the current workspace needs a quote and none may have an error. Items of other
// workspaces get neither while loading, so they don't hold up payment. With three items and two
// quotes this is false, which also covers a load that is still pricing.
bool NativeCartState::readyForReview() const {
    const std::vector<Json> items = currentItems();
    return !items.empty() && quotes_.size() == items.size() && itemErrors_.isEmpty() && !lifetimeMix() &&
           billingAccountId_.has_value();
}

// True when the quotes bring no documents at all.
bool NativeCartState::allAccepted() const {
    for (const Json& doc : documents())
        if (!acceptedDocuments_.contains(documentId(doc)))
            return false;
    return true;
}

// Yields the amounts to show and, if they could not be summed, the reason. A payment quote takes
// precedence over the sum of the item quotes. On failure the map is an empty object, and the text
// reaches mainEnabled() through summaryError() and disables the button.
std::pair<Json, QString> NativeCartState::moneyMap() const {
    Json money;
    QString failure;
    if (paymentQuote_) {
        money = *paymentQuote_;
    } else {
        std::vector<Json> quotes;
        for (const Quote& q : quotes_)
            quotes.push_back(q.quote);
        try {
            money = commerceSummary(quotes);
        } catch (...) {
            failure = safeFailureText(std::current_exception());
            money = Json::object();
        }
    }
    // When the quote carries its own display figures, these replace the whole map, not just single
    // keys.
    const Json display = commerceMap(at(money, "display"));
    if (!display.empty())
        money = display;
    return {money, failure};
}

QString NativeCartState::summaryError() const {
    return moneyMap().second;
}

QString NativeCartState::amountText(const char* key) const {
    // One summary row: the amount under "amount" of a copy of the money map.
    Json money = moneyMap().first;
    // The amount is put under a common key so that commercePrice() sees the rest of the map beside
    // it. "display" is taken out first, which leaves the chosen amount as the one given.
    money.erase("display");
    const Json value = at(money, key);
    money["amount"] = value;
    return commercePrice(money, QStringLiteral("amount"));
}
QString NativeCartState::subtotalText() const { return amountText("subtotalMinor"); }
QString NativeCartState::taxText() const { return amountText("taxMinor"); }
QString NativeCartState::totalText() const { return amountText("totalMinor"); }
// The split between wallet and gateway is shown only from a payment quote; before that both texts
// are empty.
QString NativeCartState::walletText() const { return paymentQuote_ ? amountText("walletMinor") : QString(); }
QString NativeCartState::gatewayText() const { return paymentQuote_ ? amountText("gatewayMinor") : QString(); }

// Counts the whole cart, other workspaces included, so the heading may say 3 items when only 2 can
// be paid for here.
int NativeCartState::itemCount() const {
    return int(cartItems().size());
}

QString NativeCartState::heading() const {
    const int n = itemCount();
    return QStringLiteral("Your cart / ") + QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// Builds one row per cart item, including those of other workspaces, which are flagged and get no
// destination choices. An item without a quote has an empty price, and its "error" text may say
// why.
QVariantList NativeCartState::makeItems() const {
    QVariantList out;
    const QString workspace = currentWorkspace();
    for (const Json& item : cartItems()) {
        const QString id = json::text(item, "id");
        const Json product = commerceMap(at(item, "product"));
        const bool current = json::text(item, "workspaceId") == workspace;
        const Json* quote = quoteOf(id);
        QVariantList choices;
        const bool storage = current && storageItem(item);
        if (storage) {
            // Buckets can go only to destinations of kind "space", other storage only to
            // "file_manager". A destination of another kind is left out of the choices.
            const QString kind = json::text(product, "service") == QLatin1String("buckets") ? QStringLiteral("space")
                                                                                           : QStringLiteral("file_manager");
            for (const Json& d : storageDestinations_)
                if (json::text(d, "kind") == kind)
                    choices.append(QVariantMap{{QStringLiteral("value"), json::text(d, "id")},
                                               {QStringLiteral("text"), json::text(d, "name")}});
        }
        out.append(QVariantMap{{QStringLiteral("id"), id},
                               {QStringLiteral("title"), commerceLabel(product)},
                               {QStringLiteral("icon"), iconOf(item)},
                               {QStringLiteral("price"), quote ? commercePrice(*quote, QStringLiteral("subtotalMinor")) : QString()},
                               {QStringLiteral("otherWorkspace"), !current},
                               {QStringLiteral("storage"), storage},
                               {QStringLiteral("destinations"), choices},
                               {QStringLiteral("destination"), destinations_.value(id)},
                               {QStringLiteral("error"), itemErrors_.value(id)}});
    }
    return out;
}

QVariantList NativeCartState::makeAccounts() const {
    QVariantList out;
    for (const Json& a : billingAccounts_) {
        const QString label = json::text(a, "label");
        out.append(QVariantMap{{QStringLiteral("value"), json::text(a, "id")},
                               {QStringLiteral("text"), label.isEmpty() ? QStringLiteral("Workspace billing details") : label}});
    }
    return out;
}

QString NativeCartState::billingButtonText() const {
    return billingAccounts_.empty() ? QStringLiteral("Add billing details") : QStringLiteral("Billing details");
}

QVariantList NativeCartState::makeDocuments() const {
    QVariantList out;
    for (const Json& doc : documents()) {
        const QString id = documentId(doc);
        const QString title = json::text(doc, "title");
        out.append(QVariantMap{{QStringLiteral("id"), id},
                               {QStringLiteral("title"), QStringLiteral("I accept ") + (title.isEmpty() ? QStringLiteral("purchase terms") : title)},
                               {QStringLiteral("slug"), json::text(doc, "slug")},
                               {QStringLiteral("accepted"), acceptedDocuments_.contains(id)}});
    }
    return out;
}

QString NativeCartState::paymentState() const {
    // A batch under way outranks a quote, so "pending" is reported even if a payment quote is
    // still held.
    if (batchId_)
        return QStringLiteral("pending");
    return paymentQuote_ ? QStringLiteral("quoted") : QStringLiteral("open");
}

QString NativeCartState::mainLabel() const {
    if (busy_)
        return QStringLiteral("Please wait...");
    if (batchId_)
        return QStringLiteral("Check payment status");
    const std::vector<Json> items = currentItems();
    // A single lifetime item is labelled "Pay" at once, without a payment quote; other carts need
    // the quote first and say "Review payment" until then.
    if (paymentQuote_ || (items.size() == 1 && lifetime(items.front())))
        return QStringLiteral("Pay");
    return QStringLiteral("Review payment");
}

bool NativeCartState::mainEnabled() const {
    if (busy_ || loading_)
        return false;
    // With a batch pending the button checks its status, so terms, quotes and billing account no
    // longer matter.
    if (batchId_)
        return true;
    return readyForReview() && allAccepted() && termsAgreed_ && summaryError().isEmpty();
}

// Locked once a payment quote exists, because the quote was made under the choices held at that
// time. An unchanged value returns early and emits nothing.
void NativeCartState::setTermsAgreed(bool agreed) {
    if (busy_ || paymentQuote_ || agreed == termsAgreed_)
        return;
    termsAgreed_ = agreed;
    Q_EMIT changed();
}
void NativeCartState::setUseWallet(bool use) {
    if (busy_ || paymentQuote_ || use == useWallet_)
        return;
    useWallet_ = use;
    Q_EMIT changed();
}
// The id must be the one documentId() gave to the row. The new "accepted" value makes
// followLists() see a changed document row.
void NativeCartState::setDocumentAccepted(const QString& id, bool accepted) {
    if (busy_ || paymentQuote_)
        return;
    if (accepted)
        acceptedDocuments_.insert(id);
    else
        acceptedDocuments_.remove(id);
    Q_EMIT changed();
}

// A plain flag, not a counter: the first setBusy(false) ends the busy state, so busy operations
// must not be nested.
void NativeCartState::setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT changed();
}

void NativeCartState::notify(const QString& text) {
    if (scope_)
        feedback(*scope_, text);
}

// --- load

void NativeCartState::load() {
    // Starts the coroutine without waiting for it. Failures inside its try block are stored in
    // pageError_, so the caller needs no handling.
    reloading();
}

// Reads the cart, then the billing accounts, then storage destinations if needed, and last one
// quote per item, emitting after the stages so that the page fills step by step.
QCoro::Task<void> NativeCartState::reloading() {
    QPointer<NativeCartState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
    const qint64 generation = client->generation();
    // Each load takes the next number. If load 4 starts while load 3 waits, load 3 finds 4 in
    // loadTicket_ and gives up without touching loading_, which now belongs to load 4.
    const int ticket = ++loadTicket_;
    loading_ = true;
    Q_EMIT changed();
    // The load goes on only while the view is there, the account has not moved and no later load began.
    auto current = [&]() { return self && scope && client->generation() == generation && self->loadTicket_ == ticket; };
    try {
        restorePayment();
        ensureScope();
        Json cart = co_await commerceCall(*scope, QStringLiteral("cart-read"));
        // The object may have been destroyed during the wait, so self must be tested before any
        // member is used, ensureScope() included.
        if (!self)
            co_return;
        ensureScope();
        const QString workspace = currentWorkspace();
        const QString path = QStringLiteral("/api/v1/workspaces/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(workspace)) + QStringLiteral("/billing-accounts");
        ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
        if (!current()) {
            // Stopped by an account change, this load is still the latest and must clear loading_
            // itself. If a newer load took over, the flag is left to that one.
            if (self && self->loadTicket_ == ticket) {
                self->loading_ = false;
                Q_EMIT self->changed();
            }
            co_return;
        }
        const Json accounts = commerceMap(reply.data);
        suggestedIdentity_ = commerceMap(at(commerceMap(at(accounts, "suggestedIdentities")), "workspace"));
        billingAccounts_ = commerceRows(at(accounts, "accounts"));
        bool kept = false;
        for (const Json& a : billingAccounts_)
            kept = kept || (billingAccountId_ && json::text(a, "id") == *billingAccountId_);
        // Keeps the chosen account if it is still in the list, otherwise takes the first one
        // marked default, otherwise the first of all. With no accounts the id stays unset, and
        // readyForReview() is false.
        if (!kept) {
            billingAccountId_.reset();
            for (const Json& a : billingAccounts_)
                if (json::boolean(a, "isDefault") == true) {
                    billingAccountId_ = json::text(a, "id");
                    break;
                }
            if (!billingAccountId_ && !billingAccounts_.empty())
                billingAccountId_ = json::text(billingAccounts_.front(), "id");
        }
        cart_ = commerceMap(cart);
        // Everything derived from the former cart is dropped, so terms and documents must be
        // accepted again after each load. destinations_ is kept on purpose of the flow:
        // chooseDestination() stores its choice there and then loads.
        quotes_.clear();
        itemErrors_.clear();
        paymentQuote_.reset();
        termsAgreed_ = false;
        acceptedDocuments_.clear();
        Q_EMIT changed();

        // A copy of the items, so the loop below can wait between them without depending on cart_
        // staying as it is.
        const std::vector<Json> items = cartItems();
        bool anyStorage = false;
        for (const Json& item : items)
            anyStorage = anyStorage || storageItem(item);
        if (anyStorage) {
            const std::optional<qint64> n = workspaceNumber(scopedWorkspace_);
            if (!n)
                throw ApiFailure(commercetext::chooseWorkspace, 0);
            Json body = Json::object();
            body["operation"] = "storage-destinations";
            body["workspaceId"] = *n;
            body["input"] = Json::object();
            RequestOptions options{.body = std::move(body)};
            ApiReply rows = co_await client->request(QStringLiteral("POST"), commercePath, std::move(options));
            if (!self)
                co_return;
            ensureScope();
            if (!current())
                co_return;
            // The reply is the list itself, or holds it under the usual keys.
            storageDestinations_ = records(rows.data);
            Q_EMIT changed();
        }

        // Every quote of this load names the cart version the items were read from.
        const Json version = at(*cart_, "version");
        for (const Json& item : items) {
            if (json::text(item, "workspaceId") != workspace)
                continue;
            const QString id = json::text(item, "id");
            const QString service = serviceOf(item);
            // A service outside the priced set, such as "domains", gets an error in place of a
            // quote, so readyForReview() stays false while the item is in this workspace's cart.
            if (!priced(service)) {
                itemErrors_.insert(id, QStringLiteral("Use the existing ") + readable(service) +
                                           QStringLiteral(" checkout to finish this selection."));
                continue;
            }
            // Asking for a quote waits until the user has picked a destination; the choice starts
            // a new load, which then gets past this point.
            if (storageItem(item) && !destinations_.contains(id)) {
                itemErrors_.insert(id, carttext::chooseDestination);
                continue;
            }
            Json input = Json::object();
            input["action"] = "quote";
            input["itemId"] = id.toStdString();
            input["cartVersion"] = version;
            if (destinations_.contains(id))
                input["spaceId"] = destinations_.value(id).toStdString();
            if (billingAccountId_)
                input["billingAccountId"] = billingAccountId_->toStdString();
            std::optional<Json> quote;
            QString failed;
            // Caught per item, so one failed quote doesn't stop the others. The outcome stays in
            // local variables until current() has confirmed that the members may still be written.
            try {
                quote = co_await commerceCall(*scope, service, std::move(input));
            } catch (...) {
                failed = safeFailureText(std::current_exception());
            }
            if (!current()) {
                if (self && self->loadTicket_ == ticket) {
                    self->loading_ = false;
                    Q_EMIT self->changed();
                }
                co_return;
            }
            if (quote)
                quotes_.push_back(Quote{id, std::move(*quote)});
            else
                itemErrors_.insert(id, failed);
            Q_EMIT changed();
        }
        // Reached also when single items failed: those errors stay with their items, while
        // pageError_ is for failures of the load as a whole.
        if (current())
            pageError_.clear();
    } catch (...) {
        // The failure of an overtaken load is dropped, so it can't cover the result of the newer
        // one.
        if (self && self->loadTicket_ == ticket)
            self->pageError_ = safeFailureText(std::current_exception());
    }
    if (self && self->loadTicket_ == ticket) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

// --- item edits

QCoro::Task<void> NativeCartState::writeCart(Json items) {
    QPointer<ProviderScope> scope = scope_;
    if (!scope || !cart_)
        throw ApiFailure(failure::genericAction, 0);
    Json input = Json::object();
    input["action"] = "replace";
    input["version"] = at(*cart_, "version");
    input["items"] = std::move(items);
    // The replacement carries the wishlist too, taken from the loaded cart. A missing one or one
    // that is not an array is sent as an empty array.
    const Json& wishlist = at(*cart_, "wishlist");
    input["wishlist"] = wishlist.is_array() ? wishlist : Json::array();
    co_await commerceCall(*scope, QStringLiteral("cart-write"), std::move(input));
}

void NativeCartState::remove(const QString& itemId) {
    if (busy_ || !scopeActive())
        return;
    removing(itemId);
}

QCoro::Task<void> NativeCartState::removing(QString itemId) {
    QPointer<NativeCartState> self(this);
    // busy_ stays set through the write and the reload, which keeps further edits out until the
    // new cart is there.
    setBusy(true);
    try {
        Json items = Json::array();
        for (Json& item : cartItems())
            if (json::text(item, "id") != itemId)
                items.push_back(std::move(item));
        co_await writeCart(std::move(items));
        if (!self)
            co_return;
        ensureScope();
        // Failures of the reload end up in pageError_, so the notice below covers the write and
        // the scope check before it.
        co_await reloading();
    } catch (...) {
        if (self)
            notify(safeFailureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

void NativeCartState::assignWorkspace(const QString& itemId) {
    if (busy_)
        return;
    assigning(itemId);
}

QCoro::Task<void> NativeCartState::assigning(QString itemId) {
    QPointer<NativeCartState> self(this);
    setBusy(true);
    try {
        // assignWorkspace() does not test the scope itself, so a changed scope is reported here as
        // a notice, where remove() would quietly do nothing. The call also makes sure
        // scopedWorkspace_ is bound before it is read.
        ensureScope();
        const std::optional<qint64> n = workspaceNumber(scopedWorkspace_);
        if (!n)
            throw ApiFailure(commercetext::chooseWorkspace, 0);
        Json items = Json::array();
        for (Json& item : cartItems()) {
            if (json::text(item, "id") == itemId)
                item["workspaceId"] = *n;
            items.push_back(std::move(item));
        }
        co_await writeCart(std::move(items));
        if (!self)
            co_return;
        // The write has already gone through, so a scope that changed meanwhile just skips the
        // reload and shows no error.
        if (scopeActive())
            co_await reloading();
    } catch (...) {
        if (self)
            notify(safeFailureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// A new choice for the same item replaces the old one. The reload is needed because the
// destination is part of the quote request.
void NativeCartState::chooseDestination(const QString& itemId, const QString& destinationId) {
    if (busy_ || loading_ || batchId_)
        return;
    destinations_.insert(itemId, destinationId);
    load();
}

void NativeCartState::chooseBillingAccount(const QString& accountId) {
    if (busy_ || paymentQuote_)
        return;
    // Set before load(), which keeps it if the account is in the fresh list and then prices the
    // items with it. A load already running is overtaken through its ticket.
    billingAccountId_ = accountId;
    load();
}

// --- billing details form

QVariantList NativeCartState::billingFields() {
    // Each opening of the form gets a new request id, which billingBody() then reuses. Submitting
    // the same form twice sends the same id, so the two attempts can be recognised as one request.
    billingRequestId_ = newUuid();
    const Json address = commerceMap(at(suggestedIdentity_, "address"));
    auto field = [](const QString& key, const QString& label, const QString& initial) {
        return QVariantMap{{QStringLiteral("key"), key},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("initial"), initial},
                           {QStringLiteral("required"), true}};
    };
    return {field(QStringLiteral("displayName"), QStringLiteral("Name"), json::text(suggestedIdentity_, "displayName")),
            field(QStringLiteral("email"), QStringLiteral("Email"), json::text(suggestedIdentity_, "email")),
            field(QStringLiteral("phone"), QStringLiteral("Phone with country code"), json::text(suggestedIdentity_, "phone")),
            field(QStringLiteral("line1"), QStringLiteral("Address"), json::text(address, "line1")),
            field(QStringLiteral("city"), QStringLiteral("City"), json::text(address, "city")),
            field(QStringLiteral("region"), QStringLiteral("State / region"), json::text(address, "region")),
            field(QStringLiteral("postcode"), QStringLiteral("Postal code"), json::text(address, "postcode")),
            field(QStringLiteral("country"), QStringLiteral("Country code (IN, US, etc.)"), json::text(address, "country"))};
}

// Turns the form's values into the request body for script. The result has either "body" or
// "error" set, or is undefined when this object has no QML engine.
QJSValue NativeCartState::billingBody(const QJSValue& values) {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return QJSValue();
    QJSValue out = engine->newObject();
    const std::optional<qint64> n = workspaceNumber(scopedWorkspace_);
    if (!scopeActive() || !n) {
        out.setProperty(QStringLiteral("error"), carttext::scopeChanged);
        return out;
    }
    const Json v = commerceMap(jsToJson(values));
    auto value = [&v](const char* key) { return json::text(v, key).toStdString(); };
    Json address = Json::object();
    address["line1"] = value("line1");
    address["city"] = value("city");
    address["region"] = value("region");
    address["postcode"] = value("postcode");
    // Upper-cased so that a typed "in" is sent as "IN".
    address["country"] = json::text(v, "country").toUpper().toStdString();
    Json identity = Json::object();
    identity["displayName"] = value("displayName");
    identity["legalName"] = nullptr;
    identity["email"] = value("email");
    identity["phone"] = value("phone");
    identity["taxId"] = nullptr;
    identity["taxCountry"] = nullptr;
    identity["address"] = std::move(address);
    Json input = Json::object();
    input["action"] = "create";
    input["requestId"] = billingRequestId_.toStdString();
    input["clientId"] = nullptr;
    input["label"] = value("displayName");
    input["notes"] = "";
    // The first billing account becomes the default; later ones don't take that place.
    input["isDefault"] = billingAccounts_.empty();
    input["identity"] = std::move(identity);
    Json body = Json::object();
    body["operation"] = "billing-account";
    body["workspaceId"] = *n;
    body["input"] = std::move(input);
    out.setProperty(QStringLiteral("body"), jsonToJs(*engine, body));
    return out;
}

// Reloads however the form was closed, since nothing here says whether an account was added.
// Accepted terms are reset by this as well.
void NativeCartState::billingClosed() {
    if (scopeActive())
        load();
}

void NativeCartState::readTerms(const QString& slug) {
    if (!scope_)
        return;
    // The slug is percent-encoded to stay a single path segment: "a/b" becomes "a%2Fb".
    const QUrl url(scope_->read(apiClientProvider).server() + QStringLiteral("/legal/") +
                   QString::fromLatin1(QUrl::toPercentEncoding(slug)));
    const NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    // The platform's own launcher is used if there is one; otherwise Qt opens the page with the
    // desktop's default handler.
    UrlLauncher* launcher = components ? components->urlLauncher() : nullptr;
    if (launcher)
        launcher->launch(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace cr
