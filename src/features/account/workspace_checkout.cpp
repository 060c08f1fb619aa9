/*
 * Shapes the JSON and texts of a workspace purchase and sends the purchase itself. The free
 * functions work on Json alone; the QML tools object wraps them, converting script values on the
 * way in and out. The purchase state keeps each script value for QML beside a Json copy for its
 * own use. Its confirm() starts a coroutine that checks the noted client generation and the
 * accepted documents, posts to checkoutsPath and emits the reply's data. The generation is noted
 * in classBegin(), so a confirmation after it has moved sends nothing.
 */
#include "features/account/workspace_checkout.h"

#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "kit/money_text.h"
#include "navigation/app_context.h"

#include <QRegularExpression>

namespace cr {

namespace {

// Null, arrays and objects give an empty text.
QString plainText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    if (v.is_number_unsigned())
        return QString::number(v.get<quint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound keeps the cast within qint64 and within the range where a double holds whole
        // numbers exactly, so 12.0 prints as "12" and not in exponent form.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}
// Text is trimmed before the match, so " 1250 " gives 1250 while "12.50" gives nothing. Eighteen
// digits at most always fit a qint64, so toLongLong() cannot overflow.
std::optional<qint64> wholeAmount(const Json& v) {
    if (v.is_string()) {
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]{1,18}")));
        const QString t = QString::fromStdString(v.get<std::string>()).trimmed();
        if (!digits.match(t).hasMatch())
            return std::nullopt;
        return t.toLongLong();
    }
    return money::wholeMinor(v);
}

} // namespace

bool isCheckoutId(const QString& text) {
    static const QRegularExpression six(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    return six.match(text).hasMatch();
}

QString packagePriceText(const Json& price) {
    const Json p = commerceMap(price);
    const QString currency = p.contains("currency") ? plainText(p["currency"]) : QString();
    // A missing amount counts as 0, but one that is present and unreadable stays empty and shows
    // as a dash, so a malformed price is not shown as free.
    const std::optional<qint64> amount = p.contains("amountMinor") ? wholeAmount(p["amountMinor"]) : qint64(0);
    const QString shown = amount ? formatMinorUnits(*amount, 2) : QStringLiteral("—");
    return currency + QLatin1Char(' ') + shown + QStringLiteral(" / ") + plainText(p.value("intervalCount", Json())) +
           QLatin1Char(' ') + plainText(p.value("billingInterval", Json()));
}

QString legalDocumentId(const Json& document) {
    if (!document.is_object())
        return {};
    // A null id falls through to documentId. purchaseBody() picks by the same rule, so the id the
    // user accepts and the id that is sent belong together.
    if (document.contains("id") && !document["id"].is_null())
        return plainText(document["id"]);
    return plainText(document.value("documentId", Json()));
}

Json purchaseBody(const Json& quote, const std::vector<Json>& documents, bool startTrial) {
    Json acceptances = Json::array();
    for (const Json& d : documents) {
        // The id goes out as the Json value it came as: a numeric id stays a number here, though
        // legalDocumentId() turns it into text for comparing. Fields the document lacks are sent
        // as null.
        const Json id = d.contains("id") && !d["id"].is_null() ? d["id"] : d.value("documentId", Json());
        acceptances.push_back(Json{{"documentId", id},
                                   {"version", d.value("version", Json())},
                                   {"contentHash", d.value("contentHash", Json())}});
    }
    Json body = Json::object();
    body["quoteToken"] = quote.is_object() ? quote.value("token", Json()) : Json();
    body["startTrial"] = startTrial;
    body["legalAcceptances"] = std::move(acceptances);
    return body;
}

Json checkoutSetupBody(const Json& values, bool firstWorkspace) {
    // A working copy: recognised keys are moved out of it, and whatever remains stays at the top
    // level of the body.
    Json rest = commerceMap(values);
    Json billing = Json::object();
    for (const char* key :
         {"displayName", "contactEmail", "addressLine1", "city", "region", "postalCode", "countryCode", "gstin"}) {
        // Absent keys are skipped, so billingProfile holds only what the form supplied. The value
        // is copied before the erase, which invalidates the iterator.
        auto it = rest.find(key);
        if (it == rest.end())
            continue;
        billing[key] = *it;
        rest.erase(key);
    }
    if (billing.contains("countryCode") && billing["countryCode"].is_string())
        billing["countryCode"] = QString::fromStdString(billing["countryCode"].get<std::string>()).toUpper().toStdString();
    // Removes the key and returns its value, or null when it is absent.
    auto take = [&rest](const char* key) {
        Json v;
        if (auto it = rest.find(key); it != rest.end()) {
            v = *it;
            rest.erase(key);
        }
        return v;
    };
    // Taken out whether or not they are used below, so for a later workspace the personal fields
    // are dropped instead of staying at the top level.
    const Json personalName = take("personalName");
    const Json personalEmail = take("personalEmail");
    const Json organisationName = take("organisationName");
    // Read without taking it: "type" itself stays in the body.
    const bool organisation = rest.value("type", Json()) == "organisation";
    rest["billingProfile"] = std::move(billing);
    if (firstWorkspace)
        rest["profile"] = Json{{"displayName", personalName}, {"email", personalEmail}};
    if (organisation)
        rest["organisation"] = Json{{"displayName", organisationName}};
    return rest;
}

// --- WorkspaceCheckoutTools

void WorkspaceCheckoutTools::classBegin() {
    scope_ = AppContext::scopeOf(this);
}
QString WorkspaceCheckoutTools::priceText(const QJSValue& price) const {
    return packagePriceText(jsToJson(price));
}
QString WorkspaceCheckoutTools::documentId(const QJSValue& document) const {
    return legalDocumentId(jsToJson(document));
}
QJSValue WorkspaceCheckoutTools::summary(const QJSValue& quote) const {
    // The conversion back needs the engine this object belongs to; without one the result is
    // undefined.
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json q = commerceMap(jsToJson(quote));
    // Erased from the converted copy only; the caller's quote keeps the token that purchaseBody()
    // needs.
    q.erase("token");
    return jsonToJs(*engine, q);
}
QJSValue WorkspaceCheckoutTools::records(const QJSValue& data, const QString& key) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json rows = Json::array();
    // An empty key from QML stands for no key at all.
    for (Json& row : cr::records(jsToJson(data), key.isEmpty() ? std::nullopt : std::optional<QString>(key)))
        rows.push_back(std::move(row));
    return jsonToJs(*engine, rows);
}
QJSValue WorkspaceCheckoutTools::setupBody(const QJSValue& values, bool firstWorkspace) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    return jsonToJs(*engine, checkoutSetupBody(jsToJson(values), firstWorkspace));
}
void WorkspaceCheckoutTools::reloadIdentity() {
    if (!scope_)
        return;
    // The scope is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with this temporary lambda. Nothing here uses the tools object, so
    // the reload may outlive it.
    [](QPointer<ProviderScope> scope) -> QCoro::Task<void> {
        try {
            co_await scope->read(sessionProvider).loadIdentity();
        } catch (...) {
            // The workspace list stays as it was; the next sign-in or reload lists the new one.
        }
    }(scope_);
}

// --- WorkspacePurchaseState

void WorkspacePurchaseState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    generation_ = scope_ ? scope_->read(apiClientProvider).generation() : -1;
}
void WorkspacePurchaseState::setQuote(const QJSValue& quote) {
    quoteJs_ = quote;
    quote_ = commerceMap(jsToJson(quote));
    Q_EMIT quoteChanged();
}
void WorkspacePurchaseState::setDocuments(const QJSValue& documents) {
    documentsJs_ = documents;
    documents_.clear();
    const Json list = jsToJson(documents);
    // Entries that are not objects are dropped, so the purchase can read members of each document
    // without checking again.
    if (list.is_array())
        for (const Json& d : list)
            if (d.is_object())
                documents_.push_back(d);
    Q_EMIT changed();
}
bool WorkspacePurchaseState::trialOffered() const {
    // Only a JSON true counts; the text "true" or the number 1 offers no trial.
    return quote_.value("trialEnabled", Json(false)) == Json(true);
}
void WorkspacePurchaseState::setStartTrial(bool on) {
    if (busy_ || startTrial_ == on)
        return;
    startTrial_ = on;
    Q_EMIT changed();
}
void WorkspacePurchaseState::toggle(const QString& documentId) {
    // Ignored during a purchase. Since an empty id is refused, a document without an id cannot be
    // accepted, and confirm() stops at it.
    if (busy_ || documentId.isEmpty())
        return;
    if (accepted_.contains(documentId))
        accepted_.removeAll(documentId);
    else
        accepted_.append(documentId);
    Q_EMIT changed();
}
void WorkspacePurchaseState::confirm() {
    if (busy_ || !scope_)
        return;
    // The task runs at once up to its first wait and sets busy_ on the way, so a second confirm()
    // already finds it set.
    purchasing();
}

QCoro::Task<void> WorkspacePurchaseState::purchasing() {
    QPointer<WorkspacePurchaseState> self(this);
    QPointer<ProviderScope> scope = scope_;
    busy_ = true;
    error_.clear();
    Q_EMIT changed();
    // Held until after the check that this object still exists, because reporting the error writes
    // to its members.
    std::exception_ptr error;
    try {
        std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
        if (client->generation() != generation_)
            throw ApiFailure(checkouttext::accountChanged, 0);
        for (const Json& d : documents_)
            if (!accepted_.contains(legalDocumentId(d)))
                throw ApiFailure(checkouttext::acceptEach, 0);
        // A trial that the quote does not offer is never asked for.
        RequestOptions options{.body = purchaseBody(quote_, documents_, startTrial_ && trialOffered())};
        const qint64 noted = generation_;
        ApiReply reply = co_await client->request(QStringLiteral("POST"), checkoutsPath, std::move(options));
        // A reply that arrives after the generation moved is dropped without a signal or an error;
        // only busy_ is released below.
        if (self && client->generation() == noted) {
            QJSEngine* engine = qjsEngine(self);
            if (engine)
                Q_EMIT self->purchased(jsonToJs(*engine, reply.data));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The object may have gone during the wait or in a handler of purchased.
    if (!self)
        co_return;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ApiFailure& f) {
            self->error_ = f.message();
        } catch (...) {
            self->error_ = failure::genericAction;
        }
    }
    self->busy_ = false;
    Q_EMIT self->changed();
}

} // namespace cr
