// The session operations of the API client: taking, restoring, renewing and dropping the signed-in
// session, each store write in order and under the session lock of all processes.

#include "core/api/api_client.h"
#include "core/json_read.h"

#include <stdexcept>

namespace cr {

namespace {
// Reads a required text member; one that is absent or not a string ends the sign-in with an error
// that names the member but shows no value.
QString textMember(const Json& object, const char* name) {
    const auto text = json::string(object, name);
    if (!text)
        throw std::runtime_error(std::string("The sign-in reply lacks ") + name + ".");
    return *text;
}
} // namespace

// Closures handed to persist are named locals, never temporaries inside the co_await (GCC 12
// destroys such temporaries twice in some nestings).
QCoro::Task<void> ApiClient::persist(std::function<QCoro::Task<void>()> action) {
    // One write after another, in call order; a failed one does not block the next (the guard is
    // released on every way out) but reaches its own caller.
    co_await persistTail_.lock();
    // The guard lives in this coroutine's frame, so the queue stays held while action is
    // suspended. Queueing here before lock_ is what keeps this client's writes in call order.
    AsyncMutex::Guard inOrder(persistTail_);
    co_await lock_(std::move(action));
}

// The reply is fully checked before any state changes, so a malformed one leaves the present
// session as it was. The session goes to the vault first and becomes the live credentials only
// after that write succeeded.
QCoro::Task<void> ApiClient::accept(ApiReply reply) {
    if (!reply.data.is_object())
        throw std::runtime_error("The sign-in reply has no data object.");
    const auto user = reply.data.find("user");
    if (user == reply.data.end() || !user->is_object())
        throw std::runtime_error("The sign-in reply has no user.");
    auto next = std::make_shared<SessionCredentials>();
    next->server = server_;
    next->userId = textMember(*user, "id");
    next->accessToken = textMember(reply.misc, "accessToken");
    next->refreshToken = textMember(reply.misc, "refreshToken");
    next->sessionId = textMember(reply.misc, "sessionId");
    std::shared_ptr<const SessionCredentials> credentials = next;

    // Raised before the first suspension, this number marks the sign-in as the latest. With
    // generation 4, a first accept takes 5 and a second takes 6; if the first one's store step
    // runs only then, it sees 6 instead of 5 and returns without writing.
    const qint64 mine = ++generation_;
    Q_EMIT sessionChanged();
    // The client may be destroyed while a coroutine waits, so it is reached through this pointer
    // and tested again after each wait.
    QPointer<ApiClient> self = this;
    std::function<QCoro::Task<void>()> store = [self, mine, credentials]() -> QCoro::Task<void> {
        if (!self || self->generation_ != mine)
            co_return;
        co_await self->vault_.write(credentials->toJson());
        if (self)
            self->stored_ = credentials;
    };
    co_await persist(std::move(store));
    // A sign-out or a newer sign-in during the write has raised generation_, and these credentials
    // must then not become live.
    if (self && generation_ == mine)
        setCredentials(credentials);
}

// Gives true only when the vault holds a readable session for the expected server. Without an
// entry it returns false and changes nothing; an unreadable entry or one for another server is
// deleted, and live credentials are dropped.
QCoro::Task<bool> ApiClient::restore(std::optional<QString> expectedServer) {
    const std::optional<QString> text = co_await vault_.read();
    if (!text)
        co_return false;
    std::shared_ptr<const SessionCredentials> stored;
    try {
        stored = std::make_shared<SessionCredentials>(SessionCredentials::fromJson(*text));
    } catch (const std::exception&) {
    }
    // The given server is reduced to its origin so that it compares with the stored one; text
    // without an origin is compared as it stands.
    const QString expected =
        expectedServer ? serviceOriginOf(*expectedServer).value_or(*expectedServer) : builtInServiceOrigin();
    if (stored && stored->server == expected) {
        configure(stored->server);
        stored_ = stored;
        setCredentials(stored);
        co_return true;
    }
    if (credentials_)
        setCredentials(nullptr);
    co_await vault_.clear();
    co_return false;
}

QCoro::Task<void> ApiClient::refresh() {
    std::shared_ptr<SharedOutcome> outcome = pendingRefresh_;
    if (!outcome) {
        outcome = std::make_shared<SharedOutcome>();
        // Recorded before the run starts, so that a call arriving at any point of it joins in.
        // Three calls that need a refresh together thus cause one rotate(). The coroutine below
        // takes its data as parameters, which are copied into its frame; captures would die with
        // the temporary lambda.
        pendingRefresh_ = outcome;
        // Runs on its own; every caller that arrives meanwhile waits for the same outcome.
        [](QPointer<ApiClient> self, std::shared_ptr<SharedOutcome> outcome) -> QCoro::Task<void> {
            std::exception_ptr error;
            try {
                if (!self)
                    throw ApiFailure(failure::signInAgain, 401);
                co_await self->rotate();
            } catch (...) {
                // The error is kept for later because the outcome is shared: it must reach every
                // waiter, not just this detached run.
                error = std::current_exception();
            }
            // Cleared before the waiters wake, so a waiter that calls refresh() again starts a new
            // run instead of getting the finished outcome.
            if (self && self->pendingRefresh_ == outcome)
                self->pendingRefresh_.reset();
            if (error)
                outcome->fail(error);
            else
                outcome->succeed();
        }(QPointer<ApiClient>(this), outcome);
    }
    co_await outcome->wait();
}

QCoro::Task<void> ApiClient::rotate() {
    // This snapshot and the generation describe the session to renew; every later step is checked
    // against them.
    const std::shared_ptr<const SessionCredentials> current = credentials_;
    const qint64 recorded = generation_;
    if (!current)
        throw ApiFailure(failure::signInAgain, 401);
    QPointer<ApiClient> self = this;
    std::function<QCoro::Task<void>()> renew = [self, current, recorded]() -> QCoro::Task<void> {
        // Compares the pointer, not the contents, so any replacement of the credentials counts. It
        // is also true once the client is gone, which is why self may be used after a check that
        // did not throw.
        const auto moved = [&] {
            return !self || self->generation_ != recorded || self->credentials_ != current;
        };
        if (moved())
            throw ApiFailure(failure::sessionChanged, 401);
        // Read again under the lock, since another process may have renewed or replaced the
        // session while this one waited.
        const std::optional<QString> text = co_await self->vault_.read();
        if (!text)
            throw ApiFailure(failure::signInAgain, 401);
        if (moved())
            throw ApiFailure(failure::sessionChanged, 401);
        const auto stored = std::make_shared<const SessionCredentials>(SessionCredentials::fromJson(*text));
        if (!stored->sameSession(*current))
            throw ApiFailure(failure::sessionChanged, 401);
        // A differing refresh token shows that the session was already renewed. If this client
        // holds "r1" and the vault "r2", "r2" is adopted and no request is sent.
        if (stored->refreshToken != current->refreshToken) {
            // Another process renewed this session first: adopt its tokens.
            self->stored_ = stored;
            self->setCredentials(stored);
            co_return;
        }
        RequestOptions options;
        Json body = Json::object();
        body["refreshToken"] = current->refreshToken.toStdString();
        options.body = body;
        options.authenticated = false;
        const ApiReply reply = co_await self->request(
            QStringLiteral("POST"), QStringLiteral("/api/v1/native/auth/refresh"), std::move(options));
        if (moved())
            throw ApiFailure(failure::sessionChanged, 401);
        // Copied from the current session so that user, server and session id stay the same; only
        // the two tokens change.
        auto renewed = std::make_shared<SessionCredentials>(*current);
        const auto access = reply.misc.find("accessToken");
        const auto refresh = reply.misc.find("refreshToken");
        if (access == reply.misc.end() || !access->is_string() || refresh == reply.misc.end() ||
            !refresh->is_string())
            throw std::runtime_error("The refresh reply lacks its tokens.");
        renewed->accessToken = QString::fromStdString(access->get<std::string>());
        renewed->refreshToken = QString::fromStdString(refresh->get<std::string>());
        std::shared_ptr<const SessionCredentials> next = renewed;
        // Stored before going live: if the write fails, the exception leaves the live credentials
        // unchanged.
        co_await self->vault_.write(next->toJson());
        if (!self)
            co_return;
        // stored_ follows what the vault now holds, even if the session ended during the write;
        // the check after it only keeps the tokens from going live.
        self->stored_ = next;
        if (self->generation_ != recorded)
            throw ApiFailure(failure::sessionChanged, 401);
        self->setCredentials(next);
    };
    co_await persist(std::move(renew));
}

// Signs out in memory at once, then removes the stored entry in its turn behind earlier writes. A
// rotation under way sees the new generation and gives up.
QCoro::Task<void> ApiClient::clear() {
    // Taken before the reset below, because the queued removal needs it to recognise its own
    // entry. stored_ is preferred as the session last known to be in the vault.
    const std::shared_ptr<const SessionCredentials> mine = stored_ ? stored_ : credentials_;
    ++generation_;
    credentials_.reset();
    Q_EMIT sessionChanged();
    cancelLiveCalls();
    QPointer<ApiClient> self = this;
    std::function<QCoro::Task<void>()> remove = [self, mine]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        const std::optional<QString> text = co_await self->vault_.read();
        if (!text || !self)
            co_return;
        // Only this client's session is deleted: another process may have stored a newer sign-in
        // since (a rotation then failed here with "Session changed.").
        bool ours = false;
        try {
            // The tokens are not compared, so an entry renewed just before the sign-out still
            // counts as this session and is deleted. Without a known session a readable entry
            // stays.
            ours = mine && SessionCredentials::fromJson(*text).sameSession(*mine);
        } catch (const std::exception&) {
            ours = true; // an unreadable entry is nobody's session
        }
        if (ours)
            co_await self->vault_.clear();
        if (self)
            self->stored_.reset();
    };
    co_await persist(std::move(remove));
}

} // namespace cr
