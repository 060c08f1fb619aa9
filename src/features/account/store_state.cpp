/*
 * Backs the store pages in QML with four objects: a formatting and session helper, the store's
 * configuration with its add-to-cart actions, the quote of a single add-on, and the mail add-on
 * catalogue. Values from QML are turned into JSON at the edge, and replies are kept as JSON and
 * turned into display text when QML reads them. Each loading coroutine notes the client generation
 * before its request and drops a successful reply if that has changed. After a wait the object and
 * the scope may be gone, so both are held through QPointer and tested before use.
 */
#include "features/account/store_state.h"

#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/json_read.h"
#include "core/session/session_controller.h"
#include "kit/billing_workflows.h"
#include "features/account/native_commerce.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"

#include <QUrl>

namespace cr {

namespace {

QString sessionWorkspace(ProviderScope* scope) {
    return scope ? scope->read(sessionProvider).state().workspace : QString();
}
qint64 clientGeneration(ProviderScope* scope) {
    return scope ? scope->read(apiClientProvider).generation() : -1;
}
// The pointer must hold an exception; the callers here pass std::current_exception() from inside a
// catch block.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure& f) {
        return f.message();
    } catch (...) {
        return failure::genericAction;
    }
}
// Follows the session: f runs on every change of it.
void followSession(ProviderScope* scope, QObject* receiver, std::function<void()> f) {
    // The callback is connected to two signals, so one change can run it twice and it must
    // tolerate that. With a null scope nothing is connected.
    if (!scope)
        return;
    SessionController* session = &scope->read(sessionProvider);
    QObject::connect(session, &SessionController::changed, receiver, f);
    QObject::connect(&scope->read(apiClientProvider), &ApiClient::sessionChanged, receiver, f);
}

} // namespace

// --- AccountCommerce

void AccountCommerce::classBegin() {
    scope_ = AppContext::scopeOf(this);
    if (scope_)
        followSession(scope_, this, [this] { Q_EMIT sessionChanged(); });
}
QString AccountCommerce::workspace() const {
    return sessionWorkspace(scope_);
}
// Gives -1 when there is no scope.
qint64 AccountCommerce::generation() const {
    return clientGeneration(scope_);
}
QString AccountCommerce::price(const QJSValue& money, const QString& key) const {
    return commercePrice(jsToJson(money), key);
}
QString AccountCommerce::money(const QJSValue& amountMinor) const {
    return commerceMoney(jsToJson(amountMinor));
}
QString AccountCommerce::label(const QJSValue& product) const {
    return commerceLabel(jsToJson(product));
}
QString AccountCommerce::resourceLabel(const QString& kind) const {
    return commerceResourceLabel(kind);
}
QString AccountCommerce::segment(const QString& text) const {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
bool AccountCommerce::decimal(const QString& text) const {
    // QML carries numbers as doubles: only ids that a double holds exactly may be sent.
    const std::optional<qint64> n = workspaceNumber(text);
    // 9007199254740991 passes and 9007199254740992 does not, because a double cannot tell the
    // latter from 9007199254740993.
    return n && *n <= (qint64(1) << 53) - 1;
}
QString AccountCommerce::bytes(const QJSValue& value) const {
    return storageSize(jsToJson(value));
}
QString AccountCommerce::date(const QJSValue& value) const {
    // Anything but a string, undefined and null included, is passed on as "no date".
    if (value.isString())
        return displayDate(value.toString());
    return displayDate(std::monostate{});
}
QVariantMap AccountCommerce::providerField(const QJSValue& reply, bool required) const {
    // The cr:: prefix is needed because this method's own name hides the free function.
    const InputSpec field = cr::providerField(jsToJson(reply), required);
    QVariantList options;
    for (const auto& [key, label] : field.options.value_or(QList<QPair<QString, QString>>{}))
        options.append(QVariant(QVariantList{key, label}));
    return {{QStringLiteral("key"), field.key},
            {QStringLiteral("label"), field.label},
            {QStringLiteral("initial"), field.initial},
            {QStringLiteral("required"), field.required},
            {QStringLiteral("options"), options}};
}
// An empty result means there is nothing to tell the user; a failure comes back as its text
// instead of an exception. The context serves only as a switch: with one the text is also shown as
// feedback, without one the caller has to show the returned text.
QString AccountCommerce::handOver(QObject* context, const QJSValue& data) {
    if (!scope_)
        return {};
    QString text;
    try {
        text = checkoutHandOver(*scope_, jsToJson(data)).value_or(QString());
    } catch (...) {
        text = failureText(std::current_exception());
    }
    if (!text.isEmpty() && context)
        feedback(*scope_, text);
    return text;
}
void AccountCommerce::refresh(const QString& path) {
    if (scope_ && !path.isEmpty())
        scope_->invalidate(apiQueryProvider(path));
}
void AccountCommerce::notice(const QString& text) {
    if (scope_)
        feedback(*scope_, text);
}

// --- NativeStoreState

NativeStoreState::NativeStoreState(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {}

// QML-created objects get their scope here, while C++ code can pass it to the constructor. Loading
// does not start by itself; load has to be called.
void NativeStoreState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

const Json& NativeStoreState::configuration() const {
    // Before the first successful load the callers get this shared empty object, so they can look
    // up keys without testing whether a configuration exists.
    static const Json empty = Json::object();
    return configuration_ ? *configuration_ : empty;
}

void NativeStoreState::setBillingPeriod(int months) {
    // Zero and negative periods fall back to a year, so the period sent by addMailboxes is
    // positive once this has been called.
    if (months <= 0)
        months = 12;
    if (period_ != months) {
        period_ = months;
        Q_EMIT changed();
    }
}
void NativeStoreState::setSection(const QString& section) {
    if (section_ != section) {
        section_ = section;
        Q_EMIT changed();
    }
}
void NativeStoreState::setQuantityText(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Text that is not a whole int counts as 0: " 5 " gives 5, while "5x", an empty text or a
    // number too large for int gives 0. mailAddEnabled refuses 0, which turns the add action off.
    const int q = ok ? n : 0;
    if (q != quantity_) {
        quantity_ = q;
        Q_EMIT changed();
    }
}

QVariantList NativeStoreState::mailTerms() const {
    QVariantList out;
    // contains guards the const operator[], which must not be used with a missing key; a section
    // that is absent ends up as an empty list.
    const Json mail = commerceMap(configuration().contains("mail") ? configuration()["mail"] : Json());
    for (const Json& term : commerceRows(mail.contains("terms") ? mail["terms"] : Json())) {
        const std::optional<qint64> months = json::integer(term, "months");
        // A term without a whole number of months could not be chosen as a billing period, so it
        // is left out.
        if (!months)
            continue;
        out.append(QVariantMap{{QStringLiteral("months"), *months},
                               {QStringLiteral("text"), QString::number(*months) + QStringLiteral(" months / ") +
                                                            commerceMoney(term.value("amountMinor", Json())) +
                                                            QStringLiteral(" / mailbox")}});
    }
    return out;
}
bool NativeStoreState::mailAddEnabled() const {
    const Json mail = commerceMap(configuration().contains("mail") ? configuration()["mail"] : Json());
    // The limits are inclusive, so 1 and 100 are accepted and 0 and 101 are not. A missing
    // checkoutEnabled counts as false.
    return !busy_ && quantity_ >= 1 && quantity_ <= 100 && json::boolean(mail, "checkoutEnabled").value_or(false);
}
QVariantList NativeStoreState::storagePlans() const {
    QVariantList out;
    const Json life =
        commerceMap(configuration().contains("lifetimeStorage") ? configuration()["lifetimeStorage"] : Json());
    // Every plan is listed, even one with missing fields, because addLifetimePlan takes a position
    // in this list. A filter added here would have to be added there too, or the wrong plan would
    // go into the cart.
    for (const Json& plan : commerceRows(life.contains("plans") ? life["plans"] : Json()))
        out.append(QVariantMap{{QStringLiteral("title"), json::text(plan, "capacityGb") + QStringLiteral(" GB / lifetime")},
                               {QStringLiteral("subtitle"), commerceMoney(plan.value("amountMinor", Json()))}});
    return out;
}
bool NativeStoreState::storageAddEnabled() const {
    const Json life =
        commerceMap(configuration().contains("lifetimeStorage") ? configuration()["lifetimeStorage"] : Json());
    return !busy_ && json::boolean(life, "checkoutEnabled").value_or(false);
}

void NativeStoreState::load() {
    loading();
}
// Asks for the configuration without a workspace, so it also works before one is chosen. A failure
// sets the error text but keeps the configuration loaded earlier.
QCoro::Task<void> NativeStoreState::loading() {
    QPointer<NativeStoreState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    const qint64 generation = clientGeneration(scope);
    try {
        Json reply = co_await commerceCall(*scope, QStringLiteral("configuration"));
        // The members are reached through this, so self has to be tested before the assignments
        // below.
        if (!self || !scope || clientGeneration(scope) != generation)
            co_return;
        configuration_ = std::move(reply);
        error_.clear();
    } catch (...) {
        if (!self)
            co_return;
        error_ = failureText(std::current_exception());
    }
    Q_EMIT changed();
}

bool NativeStoreState::add(const QJSValue& product) {
    return addJson(jsToJson(product));
}
// Returns true when the request has started, not when the product is in the cart; the outcome is
// shown later as feedback by adding. Values that are not objects are refused.
bool NativeStoreState::addJson(Json product) {
    if (busy_ || !scope_ || !product.is_object())
        return false;
    // Set before the coroutine starts, so a second click during the request is refused and cannot
    // add the product twice.
    busy_ = true;
    Q_EMIT changed();
    adding(std::move(product));
    return true;
}
bool NativeStoreState::addMailboxes() {
    // Checked again here and not only in the view, since the quantity or the configuration may
    // have changed since the button was drawn.
    if (!mailAddEnabled())
        return false;
    // With quantity 5 and period 12 this sends service "email", quantity 5 and termMonths 12.
    return addJson(Json{{"service", "email"}, {"quantity", quantity_}, {"termMonths", period_}});
}
bool NativeStoreState::addLifetimePlan(int index) {
    if (!storageAddEnabled())
        return false;
    const Json life = commerceMap(configuration().value("lifetimeStorage", Json()));
    const std::vector<Json> plans = commerceRows(life.value("plans", Json()));
    // The index comes from QML and may belong to a list that a later load has shortened, so it is
    // checked against the current plans.
    if (index < 0 || index >= int(plans.size()))
        return false;
    Json product = Json::object();
    product["service"] = "storage";
    product["capacityGb"] = plans[size_t(index)].value("capacityGb", Json());
    product["termMonths"] = 12;
    product["billingMode"] = "lifetime";
    return addJson(std::move(product));
}
// addJson has tested the scope, and the coroutine runs without a break up to its first wait, so
// the scope can be used directly there. After the wait it has to be tested again.
QCoro::Task<void> NativeStoreState::adding(Json product) {
    QPointer<NativeStoreState> self(this);
    QPointer<ProviderScope> scope = scope_;
    QString text;
    try {
        co_await addCommerceItem(*scope, std::move(product));
        text = QStringLiteral("Added to your account cart.");
    } catch (...) {
        text = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (scope)
        feedback(*scope, text);
    // Reached after success and failure alike, since both only set the text; otherwise one failed
    // request would leave the add actions off.
    busy_ = false;
    Q_EMIT changed();
}

// --- AddonQuoteState

void AddonQuoteState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    followSession(scope_, this, [this] { follow(); });
}
void AddonQuoteState::componentComplete() {
    // Must be set before the call, as follow returns at once without it. Waiting for completion
    // lets QML set the product before the first quote is requested.
    complete_ = true;
    follow();
}
// Stores the product without asking for a quote; follow and retry send whatever is stored when
// they run. A value that is not an object is reduced by commerceMap first.
void AddonQuoteState::setProduct(const QJSValue& product) {
    productJs_ = product;
    product_ = commerceMap(jsToJson(product));
    Q_EMIT changed();
}
QString AddonQuoteState::priceText() const {
    return quote_ ? commercePrice(*quote_, QStringLiteral("subtotalMinor")) : QString();
}
void AddonQuoteState::follow() {
    if (!complete_)
        return;
    const QString current = sessionWorkspace(scope_);
    // Session signals that leave the workspace as it was end here, so they cost no new request.
    if (current == workspace_)
        return;
    // Changing workspace_ first is what makes a late reply stale: going from 7 to 9, the reply for
    // 7 finds 9 here and is dropped in loading.
    workspace_ = current;
    quote_.reset();
    error_.clear();
    Q_EMIT changed();
    if (!workspace_.isEmpty())
        loading(workspace_);
}
// Repeats the request for the same workspace, which follow would skip as unchanged. Without a
// workspace it only clears the view.
void AddonQuoteState::retry() {
    quote_.reset();
    error_.clear();
    Q_EMIT changed();
    if (!workspace_.isEmpty())
        loading(workspace_);
}
QCoro::Task<void> AddonQuoteState::loading(QString workspace) {
    QPointer<AddonQuoteState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    const qint64 generation = clientGeneration(scope);
    try {
        const std::optional<qint64> n = workspaceNumber(workspace);
        // Thrown inside the try, so an id that is not a number ends up as the error text without
        // any request being sent.
        if (!n)
            throw ApiFailure(commercetext::chooseWorkspace, 0);
        Json quote = co_await commerceCall(*scope, QStringLiteral("addon-catalogue"), product_, n);
        if (!self || !scope || self->workspace_ != workspace || clientGeneration(scope) != generation)
            co_return;
        quote_ = std::move(quote);
    } catch (...) {
        // A failure for a workspace the user has left must not appear over the quote of the
        // current one.
        if (!self || self->workspace_ != workspace)
            co_return;
        error_ = failureText(std::current_exception());
    }
    Q_EMIT changed();
}

// --- MailAddonsState

void MailAddonsState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}
void MailAddonsState::setKind(const QString& kind) {
    if (kind == kind_)
        return;
    kind_ = kind;
    // The two kinds accept different mailboxes, as boxes() shows, so a choice made for one may not
    // be valid for the other.
    mailbox_.clear();
    Q_EMIT changed();
}
void MailAddonsState::setMailbox(const QString& id) {
    if (id != mailbox_) {
        mailbox_ = id;
        Q_EMIT changed();
    }
}
void MailAddonsState::setPack(int gb) {
    if (gb != pack_) {
        pack_ = gb;
        Q_EMIT changed();
    }
}
QVariantList MailAddonsState::boxes() const {
    QVariantList out;
    if (!catalogue_)
        return out;
    const bool storage = kind_ == QLatin1String("storage");
    for (const Json& box : commerceRows(catalogue_->value("boxes", Json()))) {
        // A missing flag works in opposite ways: without storageActive a box may still get
        // storage, but without paid it is not offered for the other kinds.
        const bool eligible = storage ? json::boolean(box, "storageActive") != true
                                      : json::boolean(box, "paid") == true;
        if (eligible)
            out.append(QVariantMap{{QStringLiteral("id"), json::text(box, "id")},
                                   {QStringLiteral("address"), json::text(box, "address")}});
    }
    return out;
}
QVariantList MailAddonsState::packs() const {
    QVariantList out;
    if (!catalogue_)
        return out;
    for (const Json& p : commerceRows(catalogue_->value("storagePacks", Json()))) {
        // The number is needed for setPack, so a pack without one is left out; the label shows the
        // field's own text.
        const std::optional<double> gb = json::number(p, "gb");
        if (!gb)
            continue;
        out.append(QVariantMap{{QStringLiteral("gb"), int(*gb)},
                               {QStringLiteral("text"), json::text(p, "gb") + QStringLiteral(" GB / ") +
                                                            commerceMoney(p.value("monthlyMinor", Json())) +
                                                            QStringLiteral(" per month")}});
    }
    return out;
}
QString MailAddonsState::sendingLine() const {
    if (!catalogue_)
        return {};
    const Json sending = commerceMap(catalogue_->value("sending", Json()));
    return json::text(sending, "blockRecipients") + QStringLiteral(" recipient deliveries / ") +
           commerceMoney(sending.value("amountMinor", Json()));
}
// The chosen mailbox must still be in boxes(), because a new catalogue may have dropped it or made
// it ineligible. A negative pack counts as no choice and matters only for storage.
bool MailAddonsState::ready() const {
    if (!catalogue_ || json::boolean(*catalogue_, "enabled") != true || mailbox_.isEmpty())
        return false;
    bool listed = false;
    for (const QVariant& b : boxes())
        listed = listed || b.toMap().value(QStringLiteral("id")).toString() == mailbox_;
    return listed && (kind_ != QLatin1String("storage") || pack_ >= 0);
}
Json MailAddonsState::productJson() const {
    Json p = Json::object();
    p["service"] = "mail-addon";
    p["kind"] = kind_.toStdString();
    p["mailboxId"] = mailbox_.toStdString();
    // For storage the quantity is the pack size, so a pack of 50 GB is sent as quantity 50; the
    // other kinds send 1.
    p["quantity"] = kind_ == QLatin1String("storage") ? pack_ : 1;
    p["termMonths"] = 1;
    return p;
}
QJSValue MailAddonsState::product() const {
    QJSEngine* engine = qjsEngine(this);
    // Without a QML engine behind this object there is nothing to build a script object with, so
    // the result is undefined.
    return engine ? jsonToJs(*engine, productJson()) : QJSValue();
}
// The old catalogue stays readable until the new one arrives; only the error text is cleared at
// once.
void MailAddonsState::load() {
    error_.clear();
    Q_EMIT changed();
    loading();
}
QCoro::Task<void> MailAddonsState::loading() {
    QPointer<MailAddonsState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    const qint64 generation = clientGeneration(scope);
    // This class keeps no workspace of its own, so the one in use at the start is remembered here
    // and compared with the session after the wait.
    const QString workspace = sessionWorkspace(scope);
    try {
        const std::optional<qint64> n = workspaceNumber(workspace);
        if (!n)
            throw ApiFailure(commercetext::chooseWorkspace, 0);
        Json input = Json{{"service", "mail-addon"}};
        Json catalogue = co_await commerceCall(*scope, QStringLiteral("addon-catalogue"), std::move(input), n);
        // A catalogue lists the mailboxes of one workspace, so a reply for another must not
        // replace the one shown.
        if (!self || !scope || clientGeneration(scope) != generation || sessionWorkspace(scope) != workspace)
            co_return;
        catalogue_ = std::move(catalogue);
    } catch (...) {
        if (!self || !scope || clientGeneration(scope) != generation)
            co_return;
        error_ = failureText(std::current_exception());
    }
    Q_EMIT changed();
}

} // namespace cr
