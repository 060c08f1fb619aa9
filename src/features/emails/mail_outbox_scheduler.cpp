#include "features/emails/mail_outbox_scheduler.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/clock.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_outbox.h"

#include <QRegularExpression>
#include <QTimer>

namespace cr {

const Provider<MailOutboxScheduler> mailOutboxSchedulerProvider{
    QStringLiteral("mailOutboxScheduler"),
    [](ProviderRef& ref) {
        auto scheduler = makeShared<MailOutboxScheduler>(ref.scope());
        QPointer<MailOutboxScheduler> guard(scheduler.get());
        ref.onDispose([guard] {
            if (guard)
                guard->dispose();
        });
        scheduler->start();
        return scheduler;
    },
    /*autoDispose=*/true};

MailOutboxScheduler::MailOutboxScheduler(ProviderScope& scope, QObject* parent)
    : QObject(parent), scope_(scope), clock_(scope.readShared(clockProvider)) {}

MailOutboxScheduler::~MailOutboxScheduler() {
    dispose();
}

void MailOutboxScheduler::start() {
    if (stop_ || disposed_)
        return;
    stop_ = newCancellation();
    QPointer<MailOutboxScheduler> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->disposed_)
            self->runPass();
    });
    connect(&scope_.read(sessionProvider), &SessionController::changed, this,
            &MailOutboxScheduler::sessionChanged);
    ticks(self, clock_, stop_);
}

namespace {
// The account, workspace and mailbox a pass would work on now; empty while none is ready.
QString retrierScopeOf(ProviderScope& scope) {
    std::shared_ptr<ApiClient> client = scope.readShared(apiClientProvider);
    const LiveSession& session = scope.read(sessionProvider).state();
    const auto credentials = client->credentials();
    if (!credentials || session.workspace.isEmpty() || session.mailbox.isEmpty())
        return {};
    return QString::number(client->generation()) + u'\n' + outboxPrefix(*credentials, session);
}
} // namespace

void MailOutboxScheduler::sessionChanged() {
    if (disposed_)
        return;
    const QString now = retrierScopeOf(scope_);
    if (now.isEmpty() || now == lastScope_)
        return;
    if (running_) {
        again_ = true;
        return;
    }
    runPass();
}

void MailOutboxScheduler::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    if (stop_)
        stop_->cancel();
}

QCoro::Task<void> MailOutboxScheduler::ticks(QPointer<MailOutboxScheduler> self, std::shared_ptr<Clock> clock,
                                             CancellationHandle stop) {
    while (!stop->isCancelled()) {
        auto interval = clock->sleep(period, stop);
        co_await interval;
        if (stop->isCancelled() || !self)
            co_return;
        self->runPass();
    }
}

int MailOutboxScheduler::backoffSeconds(int attempts) {
    if (attempts >= 7)
        return 3600;
    return std::min(30 << std::max(attempts, 0), 3600);
}

bool MailOutboxScheduler::needsReview(int status) {
    switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 409:
    case 413:
    case 415:
    case 422:
        return true;
    default:
        return false;
    }
}

QCoro::Task<QList<QPair<MailOutboxRecord, std::shared_ptr<OutboxClaim>>>>
MailOutboxScheduler::adoptPendingDrafts(QPointer<SecureStorage> store, QString prefix, QSet<QString> recorded,
                                        MailScope scope, std::function<void()> guard) {
    QList<QPair<MailOutboxRecord, std::shared_ptr<OutboxClaim>>> adopted;
    const QString draftPrefix = draftScopeOf(prefix);
    if (draftPrefix.isEmpty() || !store)
        co_return adopted;
    const auto drafts = co_await store->readAll(draftPrefix);
    guard();
    // Only "<source>.<mode>" after the prefix: a draft of a mailbox whose id continues this one's
    // ("m.x" beside "m") has more to its key and is that mailbox's.
    static const QRegularExpression ownDraft(QStringLiteral("^[^.]+\\.(New|Reply|Edit draft)$"));
    for (const auto& [draftKey, text] : drafts) {
        if (!ownDraft.match(draftKey.mid(draftPrefix.size())).hasMatch())
            continue;
        const std::optional<MailDeviceDraft> draft = MailDeviceDraft::tryDecode(text);
        if (!draft || !draft->pendingSend)
            continue;
        const MailSendBody& body = *draft->pendingSend;
        if (body.compose.replyTo && body.compose.replyTo->mailboxId != scope.mailbox)
            continue;
        const QString recordKey = outboxRecordKey(prefix, body.key());
        if (recorded.contains(recordKey))
            continue;
        // Held by a composer storing or settling this send: it is theirs.
        std::optional<OutboxClaim> taken = OutboxClaim::tryTake(recordKey);
        if (!taken)
            continue;
        auto claim = std::make_shared<OutboxClaim>(std::move(*taken));
        // Under the claim, as it stands now: still this pending send, still without its record.
        const std::optional<QString> current = co_await store->read(draftKey);
        guard();
        const std::optional<MailDeviceDraft> now =
            current ? MailDeviceDraft::tryDecode(*current) : std::nullopt;
        if (!now || !now->pendingSend || now->pendingSend->key() != body.key())
            continue;
        const std::optional<QString> existing = co_await store->read(recordKey);
        guard();
        if (existing)
            continue; // written meanwhile: the next pass reads it
        MailOutboxRecord record = MailOutboxRecord::composed(*now->pendingSend, draftKey, scope);
        if (!store)
            throw ApiFailure(failure::genericAction, 0);
        co_await store->write(recordKey, record.encode());
        guard();
        record.storageKey = recordKey;
        adopted.append({std::move(record), std::move(claim)});
    }
    co_return adopted;
}

QCoro::Task<void> MailOutboxScheduler::runPass() {
    if (running_ || disposed_)
        co_return;
    QPointer<MailOutboxScheduler> self(this);
    std::shared_ptr<ApiClient> client = scope_.readShared(apiClientProvider);
    const LiveSession session = scope_.read(sessionProvider).state();
    const auto credentials = client->credentials();
    if (!credentials || session.workspace.isEmpty() || session.mailbox.isEmpty())
        co_return;
    const qint64 generation = client->generation();
    const QString prefix = outboxPrefix(*credentials, session);
    const MailScope mailScope = MailScope::of(*credentials, session);
    QPointer<ApiClient> api = client.get();
    QPointer<SecureStorage> store = client->vault().storage();
    running_ = true;
    again_ = false;
    lastScope_ = QString::number(generation) + u'\n' + prefix;

    // Ends the pass after sign-out, an account switch, another workspace or mailbox, or disposal.
    const OutboxGuard guard = [self, api, generation, session] {
        if (!self || self->disposed_ || !api || api->generation() != generation)
            throw ApiFailure(scopeChanged, 0);
        const LiveSession& now = self->scope_.read(sessionProvider).state();
        if (now.workspace != session.workspace || now.mailbox != session.mailbox)
            throw ApiFailure(scopeChanged, 0);
    };

    try {
        if (!store)
            throw ApiFailure(failure::genericAction, 0);
        const auto entries = co_await store->readAll(prefix);
        guard();
        ++self->passes_;
        struct Due {
            QString storageKey;
            MailOutboxRecord record;
            std::shared_ptr<OutboxClaim> claim;
        };
        QList<Due> due;
        QSet<QString> recorded;
        for (const auto& [storageKey, value] : entries) {
            // Keys under the prefix that are not exactly one idempotency key are another scope's.
            if (!outboxKeyUnder(storageKey, prefix))
                continue;
            recorded.insert(storageKey);
            const auto record = MailOutboxRecord::tryDecode(value, storageKey);
            if (!record || record->needsReview.value_or(false))
                continue;
            if (record->retryAfter) {
                const QDateTime at = QDateTime::fromString(*record->retryAfter, Qt::ISODateWithMs);
                if (at.isValid() && self->clock_->nowMs() < at.toMSecsSinceEpoch())
                    continue;
            }
            due.append({storageKey, *record, nullptr});
        }
        // A pressed Send whose record never reached the device (a crash between the draft's write
        // and the record's, or in the middle of an unlock) is settled like any record.
        auto adopting = self->adoptPendingDrafts(store, prefix, recorded, mailScope, guard);
        const auto adopted = co_await adopting;
        for (const auto& [record, claim] : adopted)
            due.append({record.storageKey, record, claim});

        for (const Due& item : due) {
            const QString& storageKey = item.storageKey;
            const MailOutboxRecord& record = item.record;
            // A record that a composer or the sheet is settling now (in any process) is theirs; the
            // claim is kept until the failure is written, so nobody acts on the record meanwhile.
            std::shared_ptr<OutboxClaim> claim = item.claim;
            if (!claim) {
                std::optional<OutboxClaim> taken = OutboxClaim::tryTake(storageKey);
                if (!taken)
                    continue;
                claim = std::make_shared<OutboxClaim>(std::move(*taken));
            }
            std::exception_ptr failed;
            try {
                co_await reconcileOutboxItem(api, guard, record, prefix, session, claim);
                if (self)
                    invalidateApiQueries(self->scope_);
            } catch (const OutboxRecordSettled&) {
                // Gone before its claim was ours: settled by its last holder.
            } catch (...) {
                failed = std::current_exception();
            }
            if (!failed)
                continue;
            guard();
            bool review = false;
            QString message = failure::genericAction;
            try {
                std::rethrow_exception(failed);
            } catch (const ApiFailure& f) {
                review = needsReview(f.status());
                message = f.message();
            } catch (...) {
            }
            // Written back only onto the record as it stands now, under its claim (a composer's
            // rewrite waits for it): one that the composer or the sheet removed stays removed.
            const std::optional<QString> current = co_await store->read(storageKey);
            guard();
            if (!current)
                continue;
            MailOutboxRecord fresh = MailOutboxRecord::decode(*current, storageKey);
            if (!fresh.belongsTo(record.scope))
                continue;
            const int attempts = std::min(record.attempts.value_or(0) + 1, MailOutboxRecord::maxAttempts);
            fresh.attempts = attempts;
            fresh.needsReview = review;
            fresh.retryAfter = mailRecordTimestamp(
                QDateTime::fromMSecsSinceEpoch(self->clock_->nowMs() + qint64(backoffSeconds(attempts)) * 1000, Qt::UTC));
            fresh.lastError = message;
            if (!store)
                throw ApiFailure(failure::genericAction, 0);
            co_await store->write(storageKey, fresh.encode());
        }
    } catch (...) {
        // The remaining records wait for a later pass.
    }
    if (!self)
        co_return;
    self->running_ = false;
    Q_EMIT self->passFinished();
    // A session that became ready for another scope while this pass ran gets its own pass.
    if (self->again_ && !self->disposed_) {
        self->again_ = false;
        QTimer::singleShot(0, self.data(), [self] {
            if (self)
                self->sessionChanged();
        });
    }
}

} // namespace cr
