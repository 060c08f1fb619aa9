#include "features/emails/mail_outbox_scheduler.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/clock.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_outbox.h"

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
    ticks(self, clock_, stop_);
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
    QPointer<ApiClient> api = client.get();
    QPointer<SecureStorage> store = client->vault().storage();
    running_ = true;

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
        for (const auto& [storageKey, value] : entries) {
            // Keys under the prefix that are not exactly one idempotency key are another scope's.
            if (!outboxKeyUnder(storageKey, prefix))
                continue;
            const auto record = MailOutboxRecord::tryDecode(value, storageKey);
            if (!record || record->needsReview.value_or(false))
                continue;
            if (record->retryAfter) {
                const QDateTime due = QDateTime::fromString(*record->retryAfter, Qt::ISODateWithMs);
                if (due.isValid() && self->clock_->nowMs() < due.toMSecsSinceEpoch())
                    continue;
            }
            // A record that a composer or the sheet is settling now (in any process) is theirs; the
            // claim is kept until the failure is written, so nobody acts on the record meanwhile.
            std::optional<OutboxClaim> taken = OutboxClaim::tryTake(storageKey);
            if (!taken)
                continue;
            const auto claim = std::make_shared<OutboxClaim>(std::move(*taken));
            std::exception_ptr failed;
            try {
                co_await reconcileOutboxItem(api, guard, *record, prefix, session, claim);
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
            // Written back only onto the record as it stands now: one that the composer or the
            // sheet removed meanwhile stays removed.
            const std::optional<QString> current = co_await store->read(storageKey);
            guard();
            if (!current)
                continue;
            MailOutboxRecord fresh = MailOutboxRecord::decode(*current, storageKey);
            if (!fresh.belongsTo(record->scope))
                continue;
            const int attempts = std::min(record->attempts.value_or(0) + 1, MailOutboxRecord::maxAttempts);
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
}

} // namespace cr
