/*
 * Runs server requests from the UI, either through a form's state or as a single action. Inputs
 * are described by config_, and their current texts live in texts_ by key; submit validates them,
 * builds the body, sends it and then publishes the reply or an error text. apiForm waits for a
 * whole panel, while apiAction and ApiActionRunner send a request without one. All of these are
 * coroutines whose owner may vanish while they wait, so they hold QPointers and check them after
 * resuming.
 */
#include "kit/api_form.h"

#include "navigation/app_context.h"
#include "core/api/api_query.h"
#include "kit/feedback.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"

namespace cr {

ApiFormState::ApiFormState(QObject* parent) : QObject(parent) {}

ApiFormState::ApiFormState(ProviderScope* scope, ApiFormConfig config, QObject* parent)
    : QObject(parent), scope_(scope), config_(std::move(config)) {
    open();
}

void ApiFormState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    open();
}

// Only the first call has an effect. It records the client's generation, which submit later
// compares, and fills the texts from the fields set so far.
void ApiFormState::open() {
    if (opened_)
        return;
    opened_ = true;
    if (scope_)
        originEpoch_ = scope_->read(apiClientProvider).generation();
    resetTexts();
}

void ApiFormState::resetTexts() {
    texts_.clear();
    // For inputs that share a key the first one wins: initial values "1" and "2" under one key
    // start as "1".
    for (const InputSpec& f : config_.fields)
        if (!texts_.contains(f.key))
            texts_.insert(f.key, f.initial);
    bump();
}

void ApiFormState::setPath(const QString& path) {
    config_.path = path;
    Q_EMIT configChanged();
}

void ApiFormState::setMethod(const QString& method) {
    config_.method = method;
    Q_EMIT configChanged();
}

void ApiFormState::setFieldsJs(const QJSValue& value) {
    fieldsJs_ = value;
    config_.fields.clear();
    // A value without a length, such as undefined, counts as zero and clears the fields.
    const int n = value.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i)
        config_.fields.append(InputSpec::fromJs(value.property(quint32(i))));
    // Once the form is open, new fields discard what was typed. Before that, open() fills the
    // texts itself.
    if (opened_)
        resetTexts();
    Q_EMIT configChanged();
}

void ApiFormState::setDefaultsJs(const QJSValue& value) {
    defaultsJs_ = value;
    Json d = jsToJson(value);
    // Anything but an object is replaced by an empty one, so the defaults are an object whatever
    // the script passes.
    config_.defaults = d.is_object() ? std::move(d) : Json::object();
    Q_EMIT configChanged();
}

void ApiFormState::setImpact(bool impact) {
    config_.impact = impact;
    Q_EMIT configChanged();
}

void ApiFormState::setBodyTransformJs(const QJSValue& value) {
    bodyTransformJs_ = value;
    if (!value.isCallable()) {
        config_.bodyTransform = {};
    } else {
        // The closure may be copied along with the config, so it watches this object through a
        // QPointer instead of holding a bare this.
        QPointer<ApiFormState> self(this);
        config_.bodyTransform = [self, value](const Json& body) -> std::optional<Json> {
            QJSEngine* engine = self ? qjsEngine(self.data()) : nullptr;
            if (!engine)
                return std::nullopt;
            QJSValue fn = value;
            const QJSValue result = fn.call({jsonToJs(*engine, body)});
            // submit calls the transform inside its try block, so a script error ends up as the
            // form's error text and nothing is sent.
            if (result.isError())
                throwJsError(result);
            // A function that returns nothing leaves the built body in place.
            if (result.isNull() || result.isUndefined())
                return std::nullopt;
            return jsToJson(result);
        };
    }
    Q_EMIT configChanged();
}

void ApiFormState::setImpactAccepted(bool accepted) {
    if (accepted == impactAccepted_)
        return;
    impactAccepted_ = accepted;
    bump();
}

// QList::value returns a default InputSpec for an index out of range, so this and the accessors
// below accept an index that outlived a change of fields.
QString ApiFormState::key(int i) const {
    return config_.fields.value(i).key;
}
QString ApiFormState::label(int i) const {
    return config_.fields.value(i).label;
}
QString ApiFormState::kind(int i) const {
    switch (config_.fields.value(i).kind()) {
    case InputSpec::Kind::Switch:
        return QStringLiteral("switch");
    case InputSpec::Kind::Choice:
        return QStringLiteral("choice");
    case InputSpec::Kind::Text:
        break;
    }
    return QStringLiteral("text");
}
bool ApiFormState::number(int i) const {
    return config_.fields.value(i).number;
}
bool ApiFormState::secret(int i) const {
    return config_.fields.value(i).secret;
}
bool ApiFormState::readOnly(int i) const {
    return config_.fields.value(i).readOnly;
}
bool ApiFormState::multiline(int i) const {
    return config_.fields.value(i).multiline;
}
bool ApiFormState::fullWidth(int i) const {
    return config_.fields.value(i).fullWidth();
}

QVariantList ApiFormState::options(int i) const {
    QVariantList out;
    const InputSpec f = config_.fields.value(i);
    if (f.options)
        for (const auto& [k, l] : *f.options)
            out << QVariantMap{{QStringLiteral("key"), k}, {QStringLiteral("label"), l}};
    return out;
}

QString ApiFormState::choiceText(int i) const {
    const InputSpec f = config_.fields.value(i);
    return f.choiceText(texts_.value(f.key));
}

void ApiFormState::setText(const QString& key, const QString& text) {
    // Writing back the same text causes no signal, which stops a two-way binding from going round
    // in circles.
    if (texts_.value(key) == text)
        return;
    texts_.insert(key, text);
    bump();
}

void ApiFormState::toggleRevealed(const QString& key) {
    // QSet::remove returns true only if the key was there, so one call both tests and hides;
    // otherwise the key is added.
    if (!revealed_.remove(key))
        revealed_.insert(key);
    bump();
}

void ApiFormState::setSaving(bool saving) {
    saving_ = saving;
    bump();
}

void ApiFormState::setErrorText(const QString& text) {
    errorText_ = text;
    bump();
}

// QML cannot see changes behind calls such as text(key), so a binding reads revision as well and
// is evaluated again when it moves.
void ApiFormState::bump() {
    ++revision_;
    Q_EMIT stateChanged();
}

// The task is dropped on purpose: QCoro starts a coroutine at once and it runs on without its
// handle.
void ApiFormState::confirm() {
    submit();
}

QCoro::Task<void> ApiFormState::submit() {
    if (saving_)
        co_return;
    bool valid = true;
    messages_.clear();
    // Every input is checked, not just up to the first failure, so all messages appear together.
    // Inputs that share a key show the first message.
    for (const InputSpec& f : config_.fields) {
        const QString m = validateInput(f, texts_.value(f.key));
        if (!m.isEmpty() && !messages_.contains(f.key)) {
            messages_.insert(f.key, m);
            valid = false;
        }
    }
    bump();
    if (!valid)
        co_return;
    if (config_.impact && !impactAccepted_) {
        setErrorText(formtext::impactRefused);
        co_return;
    }
    // Set before the request so that a second submit returns early; the setErrorText call below
    // also announces it.
    saving_ = true;
    setErrorText({});

    // After the co_await this object may be gone. From there on the code uses these locals, which
    // live in the coroutine frame, and not the members directly.
    QPointer<ApiFormState> self(this);
    QPointer<ProviderScope> scope = scope_;
    QString failure;
    try {
        if (!scope)
            throw ApiFailure(failure::genericAction, 0);
        // The shared pointer keeps the client alive until the reply is in, even if the scope has
        // moved on to another one.
        std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
        // If the form opened at generation 3 and the client is now at 4, the request is refused
        // before a body is built.
        if (client->generation() != originEpoch_)
            throw ApiFailure(formtext::accountChanged, 0);
        Json body = buildApiFormBody(config_.fields, texts_, config_.defaults, config_.impact);
        if (config_.bodyTransform)
            if (std::optional<Json> replaced = config_.bodyTransform(body))
                body = std::move(*replaced);
        RequestOptions options;
        options.body = std::move(body);
        auto sending = client->request(config_.method, config_.path, std::move(options));
        ApiReply reply = co_await sending;
        // A closed form's write still refreshes what the pages show.
        if (scope)
            invalidateApiQueries(*scope);
        if (!self)
            co_return;
        if (scope)
            feedback(*scope, formtext::saved);
        // Cleared before the signals below, so their handlers already find the form idle.
        self->saving_ = false;
        self->bump();
        // One value for every reader of the reply: a large result is never copied on its way.
        self->reply_ = JsonHandle(std::move(reply.data));
        Q_EMIT self->savedData(*self->reply_.get());
        // The script signal needs an engine. Without one, saved still fires with null, and
        // savedData has already carried the data.
        if (QJSEngine* engine = qjsEngine(self.data()))
            Q_EMIT self->saved(self->config_.replyHandle ? jsonHandleJs(*engine, self->reply_)
                                                         : jsonToJs(*engine, *self->reply_.get()));
        else
            Q_EMIT self->saved(QJSValue(QJSValue::NullValue));
        co_return;
    } catch (...) {
        // The text is only kept here; whether the form still exists is checked once, after the
        // block. If it has gone, the failure is dropped.
        failure = safeFailureText(std::current_exception());
    }
    if (!self)
        co_return;
    self->saving_ = false;
    self->setErrorText(failure);
}

QCoro::Task<void> apiForm(ProviderScope& scope, ApiFormSheet sheet, QString title, ApiFormConfig config,
                          std::function<void(const Json&)> onSaved) {
    // The caller's reference may dangle by the time the panel closes, so only this guard is used
    // after the wait.
    QPointer<ProviderScope> guard(&scope);
    ApiFormSheetRequest request;
    request.title = title;
    request.linkId = title;
    request.config = std::move(config);
    auto showing = sheet(std::move(request));
    std::optional<Json> result = co_await showing;
    if (!guard)
        co_return;
    invalidateApiQueries(*guard);
    if (onSaved && result && !result->is_null())
        onSaved(*result);
}

// The path, body, method and callback are taken by value so that the coroutine frame owns them
// across the wait.
QCoro::Task<void> apiAction(ProviderScope& scope, QString path, Json body, QString method,
                            std::function<bool()> stillShown) {
    QPointer<ProviderScope> guard(&scope);
    QString message;
    try {
        std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
        RequestOptions options;
        options.body = std::move(body);
        auto sending = client->request(method, path, std::move(options));
        co_await sending;
        if (guard)
            invalidateApiQueries(*guard);
        message = formtext::actionAccepted;
    } catch (...) {
        message = safeFailureText(std::current_exception());
    }
    // The guard is tested first because feedback needs a live scope. An empty stillShown counts as
    // still shown.
    if (guard && (!stillShown || stillShown()))
        feedback(*guard, message);
}

// Static, with the runner passed as a QPointer, so that a request already sent runs to its end
// even if the runner is destroyed. Only the busy and finished signals are then skipped.
QCoro::Task<void> ApiActionRunner::runAction(QPointer<ApiActionRunner> self, QPointer<ProviderScope> scope,
                                             QString path, Json body, QString method) {
    if (!scope)
        co_return;
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    std::function<bool()> stillShown = [self] { return !self.isNull(); };
    auto action =
        apiAction(*scope, std::move(path), std::move(body), std::move(method), std::move(stillShown));
    co_await action;
    if (!self)
        co_return;
    // busy_ is cleared before finished is emitted, so a handler of finished can start the next
    // run.
    self->busy_ = false;
    Q_EMIT self->busyChanged();
    Q_EMIT self->finished();
}

ApiActionRunner::ApiActionRunner(QObject* parent) : QObject(parent) {}
ApiActionRunner::ApiActionRunner(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {}

bool ApiActionRunner::run(const QString& path, const QJSValue& body, const QString& method) {
    // An omitted body arrives as undefined and is passed on as JSON null.
    return runJson(path, body.isUndefined() ? Json(nullptr) : jsToJson(body), method);
}

bool ApiActionRunner::runJson(const QString& path, const Json& body, const QString& method) {
    // The scope is looked up on the first run if the constructor got none. If none is found, the
    // call returns false, just as it does while busy.
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    if (busy_ || !scope_)
        return false;
    // This must come before runAction, which starts at once and could finish before it returns;
    // set afterwards, busy_ would stay true and block later runs.
    busy_ = true;
    Q_EMIT busyChanged();
    runAction(QPointer<ApiActionRunner>(this), scope_, path, body, method);
    return true;
}

} // namespace cr
