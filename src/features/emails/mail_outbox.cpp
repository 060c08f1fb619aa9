/*
 * Settles stored sends against the service and lists them for the outbox sheet.
 * reconcileOutboxItem claims a record, reads it again, asks for its status, posts only if the
 * service does not know it, and then updates the draft and removes the record. MailOutboxState
 * notes the account, workspace and mailbox at start, and its guard refuses to go on once they
 * differ. Its load and check are coroutines that hold the state by weak pointer, because it can be
 * destroyed while they wait.
 */
#include "features/emails/mail_outbox.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_presentation.h"
#include "kit/feedback.h"
#include "navigation/app_context.h"

namespace cr {

namespace {

// Gives an empty text when the reply is not an object or has no textual status;
// reconcileOutboxItem then treats the outcome as unconfirmed.
QString statusOf(const ApiReply& reply) {
    if (!reply.data.is_object())
        return {};
    const auto it = reply.data.find("status");
    return it != reply.data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// The parameters are taken by value because they must live in the coroutine's frame across every
// wait; inScope refers to these copies.
QCoro::Task<bool> reconcileOutboxItem(QPointer<ApiClient> client, OutboxGuard guard, MailOutboxRecord item,
                                      QString prefix, LiveSession session, std::shared_ptr<OutboxClaim> claim) {
    // Only a record of exactly this scope: its key is the prefix and its own idempotency key, and
    // the scope it keeps is this workspace and mailbox (two scopes may spell one prefix).
    const auto inScope = [&prefix, &session](const MailOutboxRecord& r) {
        return outboxKeyUnder(r.storageKey, prefix) == r.key() && r.scope.outboxPrefix() == prefix &&
               r.scope.workspace == session.workspace && r.scope.mailbox == session.mailbox;
    };
    if (!client || !inScope(item))
        throw ApiFailure(outbox::scopeMismatch, 0);
    QPointer<SecureStorage> store = client->vault().storage();
    const QString key = item.key();
    const QString base = mail::mailBase(session);

    // A claim taken here is kept in the parameter, so it stays held until the coroutine is done,
    // past the removal of the record.
    if (!claim || !claim->held()) {
        auto taking = OutboxClaim::take(item.storageKey, guard);
        claim = std::make_shared<OutboxClaim>(co_await taking);
        guard();
    }
    // The copy may predate a settlement by the claim's last holder (a composer that was told "not
    // sent" and unlocked its draft): only the record as it stands now is acted on.
    if (!store)
        throw ApiFailure(failure::genericAction, 0);
    const std::optional<QString> current = co_await store->read(item.storageKey);
    guard();
    if (!current)
        throw OutboxRecordSettled();
    MailOutboxRecord fresh = MailOutboxRecord::decode(*current, item.storageKey);
    // The stored text may have been replaced during the wait, so the new copy must carry the same
    // key and scope as the one asked for.
    if (fresh.key() != key || fresh.scope != item.scope || !inScope(fresh))
        throw ApiFailure(outbox::scopeMismatch, 0);
    item = std::move(fresh);

    const ApiReply checked = co_await client->request(QStringLiteral("GET"), base + QStringLiteral("/send-status/") + key);
    guard();
    QString status = statusOf(checked);
    // This is the one path to a post. A status of submitted or not_submitted is already final and
    // goes straight to settling.
    if (status == QStringLiteral("not_found")) {
        if (!client)
            throw ApiFailure(failure::sessionChanged, 0);
        const RequestOptions post{.body = item.body.toJson()};
        const ApiReply posted = co_await client->request(QStringLiteral("POST"), base, post);
        guard();
        status = statusOf(posted);
    }
    const bool submitted = status == QStringLiteral("submitted");
    // An empty or unknown status ends here with the record and draft still stored, so a later
    // check can ask again.
    if (!submitted && status != QStringLiteral("not_submitted"))
        throw ApiFailure(outbox::unconfirmed, 0);
    if (!store)
        throw ApiFailure(failure::genericAction, 0);

    // The draft that still holds this send follows the answer; any other draft is not touched.
    const QString draftPrefix = draftScopeOf(prefix);
    // From here on guard is no longer called: the answer is final, so an account change does not
    // stop the local settling. An empty draftPrefix must be ruled out first, since every text
    // starts with an empty one.
    if (item.cacheKey && !draftPrefix.isEmpty() && item.cacheKey->startsWith(draftPrefix)) {
        const std::optional<QString> stored = co_await store->read(*item.cacheKey);
        if (stored) {
            MailDeviceDraft draft = MailDeviceDraft::decode(*stored);
            // The draft may have been unlocked since, which drops its pending send and gives it a
            // new key; such a draft is left alone.
            if (draft.pendingSend && draft.pendingSend->key() == key) {
                if (!store)
                    throw ApiFailure(failure::genericAction, 0);
                if (submitted) {
                    co_await store->remove(*item.cacheKey);
                } else {
                    draft.unlock();
                    co_await store->write(*item.cacheKey, draft.encode());
                }
            }
        }
    }
    if (!store)
        throw ApiFailure(failure::genericAction, 0);
    // The record goes last. If a draft step throws, it is still there and the next run asks for
    // the status again.
    co_await store->remove(item.storageKey);
    co_return submitted;
}

QCoro::Task<OutboxListing> readOutbox(QPointer<SecureStorage> store, QString prefix) {
    if (!store)
        throw ApiFailure(failure::genericAction, 0);
    const auto entries = co_await store->readAll(prefix);
    OutboxListing listing;
    for (const auto& [storageKey, value] : entries) {
        // A prefix can also match a longer scope: for mailbox "a" the store may list a key of
        // mailbox "a.b", whose rest "b.<key>" is no idempotency key and is skipped.
        if (!outboxKeyUnder(storageKey, prefix))
            continue;
        if (auto record = MailOutboxRecord::tryDecode(value, storageKey))
            listing.records.append(std::move(*record));
        else
            ++listing.unreadable;
    }
    co_return listing;
}

MailOutboxState::MailOutboxState(QObject* parent) : QObject(parent) {}
MailOutboxState::~MailOutboxState() = default;

void MailOutboxState::componentComplete() {
    // A scope given through setScope beforehand is kept.
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    start();
}

// Runs once, and only with a scope. It records the client's generation and the session that guard
// later compares with. Without credentials prefix_ stays empty, so guard throws and the first load
// ends with an error.
void MailOutboxState::start() {
    if (started_ || !scope_)
        return;
    started_ = true;
    api_ = scope_->readShared(apiClientProvider);
    epoch_ = api_->generation();
    session_ = scope_->read(sessionProvider).state();
    if (const auto credentials = api_->credentials())
        prefix_ = outboxPrefix(*credentials, session_);
    // The first load runs from the event loop, after start has returned, and is dropped if the
    // state is gone by then.
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (self)
            load(self);
    });
}

void MailOutboxState::guard() const {
    if (!scope_ || !api_ || prefix_.isEmpty() || api_->generation() != epoch_)
        throw ApiFailure(outbox::sheetScopeChanged, 0);
    const LiveSession& now = scope_->read(sessionProvider).state();
    if (now.workspace != session_.workspace || now.mailbox != session_.mailbox)
        throw ApiFailure(outbox::sheetScopeChanged, 0);
}

QVariantList MailOutboxState::items() const {
    QVariantList rows;
    for (const auto& r : records_) {
        QDateTime at = QDateTime::fromString(r.createdAt, Qt::ISODateWithMs);
        // A createdAt that does not parse still gives a row, with the fallback text in place of
        // the date.
        const DisplayDateValue when =
            at.isValid() ? DisplayDateValue(at) : DisplayDateValue(std::monostate());
        rows.append(
            QVariantMap{{"storageKey", r.storageKey},
                        {"title", r.body.compose.hasSubject ? r.body.compose.subject : outbox::untitled},
                        {"subtitle", displayDate(when, QStringLiteral("Date unavailable"))}});
    }
    return rows;
}

void MailOutboxState::refresh() {
    // busy_ starts out true, so it blocks a refresh only after the first load has ended, which
    // means while a check runs.
    if (busy_ && loaded_)
        return;
    load(QPointer(this));
}

QCoro::Task<void> MailOutboxState::load(QPointer<MailOutboxState> self) {
    try {
        const QString prefix = self->prefix_;
        QPointer<SecureStorage> store = self->api_ ? self->api_->vault().storage() : nullptr;
        self->guard();
        OutboxListing listing = co_await readOutbox(store, prefix);
        if (!self)
            co_return;
        self->guard();
        // Reached only when reading succeeded, so a failed load keeps the rows already shown.
        self->records_ = std::move(listing.records);
        if (listing.unreadable > 0)
            self->error_ = outbox::unreadable;
    } catch (...) {
        if (!self)
            co_return;
        self->error_ = safeFailureText(std::current_exception());
    }
    if (!self)
        co_return;
    self->busy_ = false;
    self->loaded_ = true;
    Q_EMIT self->changed();
}

void MailOutboxState::reconcile(const QString& storageKey) {
    if (busy_)
        return;
    for (const auto& r : records_)
        if (r.storageKey == storageKey) {
            busy_ = true;
            error_.clear();
            Q_EMIT changed();
            // The record is copied into the coroutine, because the reload inside check replaces
            // records_.
            check(QPointer(this), r);
            return;
        }
}

QCoro::Task<void> MailOutboxState::check(QPointer<MailOutboxState> self, MailOutboxRecord item) {
    try {
        self->guard();
        const OutboxGuard guard = [self] {
            // The wait can outlast the sheet, so self is tested before its own guard is called.
            if (!self)
                throw ApiFailure(outbox::sheetScopeChanged, 0);
            self->guard();
        };
        const QPointer<ApiClient> client = self->api_.get();
        bool settledElsewhere = false;
        bool accepted = false;
        // OutboxRecordSettled is itself an ApiFailure; without this inner try the outer handler
        // would show it as an error.
        try {
            accepted = co_await reconcileOutboxItem(client, guard, item, self->prefix_, self->session_);
        } catch (const OutboxRecordSettled&) {
            // A composer or the retrier settled it while this check waited for it: the row just goes.
            settledElsewhere = true;
        }
        if (!self)
            co_return;
        invalidateApiQueries(*self->scope_);
        // The list is reloaded before the notice, so the settled row is gone by the time the text
        // shows.
        co_await load(self);
        if (!self)
            co_return;
        if (!settledElsewhere) {
            const QString text = accepted ? outbox::accepted : outbox::notSent;
            self->scope_->read(feedbackProvider).show(text);
            Q_EMIT self->notice(text);
        }
    } catch (...) {
        if (!self)
            co_return;
        self->error_ = safeFailureText(std::current_exception());
    }
    if (!self)
        co_return;
    // load has cleared this on the normal path; a failure before it would otherwise leave the
    // sheet busy.
    self->busy_ = false;
    Q_EMIT self->changed();
}

} // namespace cr
