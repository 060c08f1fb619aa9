/*
 * Runs the signed-in session: restores or accepts credentials, loads profile and workspaces,
 * activates a workspace with its mailboxes, and signs out. Each step replaces the LiveSession
 * snapshot through setState, whose signal the provider at the end passes on to the scope's
 * watchers. Since awaits let other calls run in between, the longer methods remember a generation
 * number and a guarded pointer to the controller, and drop replies that no longer fit. The chosen
 * workspace and mailbox are remembered in the preferences per user.
 */
#include "core/session/session_controller.h"

#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/json_read.h"

#include <QCoroSignal>
#include <QUrl>

namespace cr {

SessionController::SessionController(ProviderScope& scope, std::shared_ptr<ApiClient> client,
                                     ViewStateStore& viewState, Preferences& preferences, QObject* parent)
    : QObject(parent), scope_(&scope), client_(std::move(client)), viewState_(&viewState),
      preferences_(preferences) {}

QString SessionController::workspaceKey(const QString& userId) {
    return QStringLiteral("workspace.") + userId;
}

// The mailbox is remembered per user and workspace: user 7 and workspace abc give "mailbox.7.abc".
QString SessionController::mailboxKey(const QString& userId, const QString& workspace) {
    return QStringLiteral("mailbox.") + userId + QLatin1Char('.') + workspace;
}

// The state is in place before the signal, so slots that run directly already read the new one.
// They may also call back into the controller.
void SessionController::setState(LiveSession next) {
    state_ = std::move(next);
    Q_EMIT changed();
}

QString SessionController::userId() const {
    const auto credentials = client_->credentials();
    return credentials ? credentials->userId : QString();
}

namespace {
void invalidateLiveData(QPointer<ProviderScope> scope) {
    if (!scope)
        return;
    invalidateApiQueries(*scope);
    invalidateEventStreams(*scope);
}

bool hasWorkspace(const Json& workspaces, const QString& publicId) {
    for (const auto& w : workspaces)
        if (json::text(w, "publicId") == publicId && w.contains("publicId"))
            return true;
    return false;
}
} // namespace

QCoro::Task<void> SessionController::initialize() {
    QPointer<SessionController> self(this);
    // The controller can be destroyed during any await; this pointer then turns null and is tested
    // before members are used again.
    if (initialized_) {
        // A second page (a splash page built again) must not go on before the stored session is known.
        if (initializing_)
            co_await qCoro(this, &SessionController::initializeFinished);
        co_return;
    }
    // Set before the first await, so a second call cannot start another restore.
    initialized_ = true;
    initializing_ = true;
    setState(state_.copy({.loading = true}));
    try {
        client_->configure(builtInServiceOrigin());
        const std::optional<QString> expected = client_->server();
        const bool restored = co_await client_->restore(expected);
        if (restored && self) {
            // Called directly: a refused refresh is reported here and leaves the stored session.
            co_await client_->refresh();
            if (self)
                co_await loadIdentity();
        }
        // Also reached when nothing was restored, so that pages stop waiting.
        if (self)
            setState(state_.copy({.ready = true, .loading = false}));
    } catch (...) {
        if (self)
            setState(state_.copy(
                {.ready = true, .loading = false, .error = safeFailureText(std::current_exception())}));
    }
    if (self) {
        // Cleared before the signal, so a call made from a slot returns at once and does not wait
        // for a signal already sent.
        initializing_ = false;
        Q_EMIT initializeFinished();
    }
}

// Failures of either step reach the caller.
QCoro::Task<void> SessionController::accept(ApiReply reply) {
    QPointer<SessionController> self(this);
    co_await client_->accept(std::move(reply));
    if (self)
        co_await loadIdentity();
}

QCoro::Task<void> SessionController::loadIdentity() {
    QPointer<SessionController> self(this);
    // The local copy keeps the client alive across the awaits even if the controller goes, and
    // lets stale be evaluated without touching members.
    const std::shared_ptr<ApiClient> client = client_;
    const qint64 g = client->generation();
    auto stale = [&] { return !self || client->generation() != g || !client->credentials(); };
    setState(state_.copy({.loading = true}));

    Json profile;
    Json workspaces;
    try {
        profile =
            (co_await client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/auth/profile"))).data;
        workspaces =
            (co_await client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/workspaces"))).data;
    } catch (...) {
        // Keeps what it had, ends loading and shows the failure, so a page can offer to retry.
        if (self && client->generation() == g)
            setState(state_.copy({.loading = false, .error = safeFailureText(std::current_exception())}));
        // Thrown on so that initialize and accept learn of it too.
        throw;
    }
    // A reply for a session that has since changed or ended is dropped without an error.
    if (stale())
        co_return;
    if (!profile.is_object())
        profile = Json::object();
    if (!workspaces.is_array())
        workspaces = Json::array();

    const QString uid = userId();
    const QString saved = preferences_.stringValue(workspaceKey(uid));
    // Preference order: the remembered workspace, then the profile's default, then the first. With
    // workspaces a (id 1) and b (id 2), a remembered "b" wins; if the remembered one is gone and
    // the default is 2, b is still chosen. The remembered value is a publicId, but the default is
    // matched against id.
    const Json* chosen = nullptr;
    for (const auto& w : workspaces)
        if (!chosen && w.contains("publicId") && json::text(w, "publicId") == saved)
            chosen = &w;
    if (!chosen && profile.contains("defaultWorkspaceId")) {
        const QString fallback = json::text(profile["defaultWorkspaceId"]);
        for (const auto& w : workspaces)
            if (!chosen && w.contains("id") && json::text(w, "id") == fallback)
                chosen = &w;
    }
    if (!chosen && !workspaces.empty())
        chosen = &workspaces.front();
    const QString chosenId = chosen ? json::text(*chosen, "publicId") : QString();

    // Built afresh because copy cannot replace user or workspaces. Workspace and mailbox stay
    // empty until activate fills them.
    LiveSession next;
    next.ready = true;
    next.loading = false;
    next.user = profile;
    next.workspaces = workspaces;
    setState(std::move(next));
    if (viewState_)
        viewState_->liveIdentity(profile, workspaces, chosenId);

    // Best effort: the account's theme.
    try {
        const Json prefs =
            (co_await client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/account/preferences")))
                .data;
        if (self && client->generation() == g && viewState_) {
            // The theme is accepted at the top level or inside a nested "preferences" object.
            const Json* holder = &prefs;
            if (prefs.is_object() && prefs.contains("preferences") && prefs["preferences"].is_object())
                holder = &prefs["preferences"];
            const auto theme = parseThemeChoice(json::text(*holder, "theme"));
            // A missing or unknown theme falls back to the system's.
            viewState_->settings({.theme = theme.value_or(ThemeChoice::System)});
        }
    } catch (...) {
    }

    // Tested again because the preferences request awaited, whether it succeeded or failed.
    if (chosen && self && client->generation() == g)
        co_await activate(chosenId);
}

// An unknown workspace is refused before any state changes.
QCoro::Task<void> SessionController::activate(QString publicId) {
    if (!hasWorkspace(state_.workspaces, publicId))
        throw ApiFailure(QStringLiteral("Workspace access unavailable."), 403);
    QPointer<SessionController> self(this);
    // A later activate or logout raises the number and so outdates this call. If switching to A
    // gets 5 and switching to B then gets 6, A's late reply sees 6 and is dropped.
    const qint64 a = ++generation_;
    // Mailbox and list are emptied together with the switch, so the old workspace's mailboxes do
    // not show under the new one.
    setState(state_.copy(
        {.loading = true, .workspace = publicId, .mailbox = QString(), .mailboxes = Json::array()}));
    // Follows the state change, so that whatever reads again finds the new workspace.
    invalidateLiveData(scope_);
    if (viewState_)
        viewState_->switchWorkspace(publicId);

    // Nothing was awaited yet, but the signal, the invalidation and the view state ran other code,
    // which may have switched again or signed out.
    if (generation_ != a || !client_->credentials())
        co_return;
    const QString uid = userId();
    // Saved before the request, so the choice is remembered even if the mailboxes fail to load.
    preferences_.setValue(workspaceKey(uid), publicId);

    const std::shared_ptr<ApiClient> client = client_;
    try {
        // The id comes from the service; encoded so that it can only name one path segment.
        const QString path = QStringLiteral("/api/v1/native/mail/workspaces/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(publicId)) +
                             QStringLiteral("/mailboxes");
        Json mailboxes = (co_await client->request(QStringLiteral("GET"), path)).data;
        if (!self || generation_ != a)
            co_return;
        if (!mailboxes.is_array())
            mailboxes = Json::array();
        const QString saved = preferences_.stringValue(mailboxKey(uid, publicId));
        QString mailbox;
        // An empty mailbox doubles as "not found yet", so the first match is kept.
        for (const auto& m : mailboxes)
            if (mailbox.isEmpty() && m.contains("id") && json::text(m, "id") == saved)
                mailbox = saved;
        // Falls back to the first mailbox. This default is not saved; only selectMailbox writes
        // the preference.
        if (mailbox.isEmpty() && !mailboxes.empty())
            mailbox = json::text(mailboxes.front(), "id");
        setState(state_.copy({.loading = false, .mailbox = mailbox, .mailboxes = mailboxes}));
    } catch (...) {
        // The failure goes into the state and not to the caller, and only if this switch is still
        // the current one.
        if (self && generation_ == a)
            setState(state_.copy({.loading = false, .error = safeFailureText(std::current_exception())}));
    }
}

void SessionController::selectMailbox(const QString& id) {
    bool known = false;
    for (const auto& m : state_.mailboxes)
        known = known || (m.contains("id") && json::text(m, "id") == id);
    if (!known)
        throw ApiFailure(QStringLiteral("Mailbox access unavailable."), 403);
    setState(state_.copy({.mailbox = id}));
    invalidateLiveData(scope_);
    // Without credentials the user id is empty and the key would belong to no user.
    if (client_->credentials())
        preferences_.setValue(mailboxKey(userId(), state_.workspace), id);
}

QCoro::Task<void> SessionController::logout(bool remote) {
    QPointer<SessionController> self(this);
    // Raised before the first await, so a workspace switch still under way drops its reply and
    // cannot refill the signed-out state.
    ++generation_;
    const std::shared_ptr<ApiClient> client = client_;
    if (remote && client->credentials()) {
        // The service's refusal or absence must not stop the local sign-out, so a failure here is
        // ignored.
        try {
            RequestOptions options; // a named value: GCC 12 mishandles aggregates inside co_await
            options.body = Json::object();
            co_await client->request(QStringLiteral("POST"), QStringLiteral("/api/v1/native/auth/logout"),
                                     std::move(options));
        } catch (...) {
        }
    }
    std::exception_ptr clearFailure;
    try {
        co_await client->clear();
    } catch (...) {
        clearFailure = std::current_exception();
    }
    // The local session ends even when the stored entry could not be deleted; the caller still
    // hears of that failure.
    if (self) {
        setState(LiveSession::signedOut());
        invalidateLiveData(scope_);
        if (viewState_)
            viewState_->logout();
    }
    if (clearFailure)
        std::rethrow_exception(clearFailure);
}

QCoro::Task<void> SessionController::setTheme(ThemeChoice theme) {
    // Applied before the request, so the screen changes at once. If the request fails, the caller
    // gets the exception and the local theme stays.
    if (viewState_)
        viewState_->settings({.theme = theme});
    QPointer<SessionController> self(this);
    Json body = Json::object();
    body["theme"] = themeChoiceName(theme).toStdString();
    RequestOptions options;
    options.body = body;
    co_await client_->request(QStringLiteral("PATCH"), QStringLiteral("/api/v1/account/preferences"),
                              std::move(options));
    // Drops the cached reply, so the next read of the preferences fetches the new theme.
    if (self && scope_)
        scope_->invalidate(apiQueryProvider(QStringLiteral("/api/v1/account/preferences")));
}

const Provider<SessionController> sessionProvider{
    QStringLiteral("session"), [](ProviderRef& ref) {
        // Read without watching, so invalidating the client does not rebuild the session; the
        // shared pointer keeps the client alive for the controller.
        auto client = ref.scope().readShared(apiClientProvider);
        auto& viewState = ref.scope().read(viewStateProvider);
        auto controller =
            makeShared<SessionController>(ref.scope(), client, viewState, Preferences::shared());
        ProviderScope* scope = &ref.scope();
        // With scope as the context object, the connection ends when either side is destroyed, so
        // the raw pointer is not used after the scope. The text must equal this provider's key, or
        // watchers would not be told.
        QObject::connect(controller.get(), &SessionController::changed, scope,
                         [scope] { scope->notifyKey(QStringLiteral("session")); });
        // The controller owns the client, so a strong pointer in the client's callback would keep
        // both alive in a cycle.
        QPointer<SessionController> weak(controller.get());
        client->setOnSessionLost([weak] {
            if (!weak)
                return;
            // The pointer is a parameter and not a capture: parameters are copied into the
            // coroutine's frame, while captures would die with the temporary closure at the first
            // suspension. The session is already lost, so logout skips the remote call, and
            // failures end here because nobody awaits the task.
            [](QPointer<SessionController> c) -> QCoro::Task<void> {
                try {
                    if (c)
                        co_await c->logout(false);
                } catch (...) {
                }
            }(weak);
        });
        return controller;
    }};

} // namespace cr
