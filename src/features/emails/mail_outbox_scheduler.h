#pragma once

// The background retrier of unconfirmed sends: while watched (the interface process only, never a
// mail window; the root view decides), it settles the due outbox records of the current workspace
// and mailbox at start-up and then every 30 seconds, and notes each failure on its record with an
// exponential back-off. It shows nothing.

#include "core/api/cancellation.h"
#include "core/providers.h"
#include "features/emails/mail_outbox_claim_io.h"
#include "features/emails/mail_outbox_records.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace cr {

class Clock;
class SecureStorage;

class MailOutboxScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds period{30000};
    static inline const QString scopeChanged = QStringLiteral("Outbox scope changed.");

    explicit MailOutboxScheduler(ProviderScope& scope, QObject* parent = nullptr);
    ~MailOutboxScheduler() override;

    // The first pass on the next turn of the event loop, then one per period; besides, a pass as soon
    // as a session is ready for another account, workspace or mailbox (a session restored after the
    // start included), so a record left by a crash does not wait for the period.
    void start();
    void dispose();

    // One pass over the due records; a pass asked for while one runs is dropped, not queued.
    QCoro::Task<void> runPass();

    bool running() const { return running_; }
    bool disposed() const { return disposed_; }
    // Passes that got as far as reading the store.
    int passes() const { return passes_; }

    // Seconds until a record that has failed attempts times is due again: 30 * 2^attempts, at most
    // one hour.
    static int backoffSeconds(int attempts);
    // Failures that need the user's review; such records are no longer retried in the background.
    static bool needsReview(int status);

Q_SIGNALS:
    void passFinished();

private:
    void sessionChanged();
    // The draft entries under the draft scope of prefix whose pending send has no record: each gets
    // its record (under the record's claim) and is settled with the others. Answers the claims.
    QCoro::Task<QList<QPair<MailOutboxRecord, std::shared_ptr<OutboxClaim>>>>
    adoptPendingDrafts(QPointer<SecureStorage> store, QString prefix, QSet<QString> recorded, MailScope scope,
                       std::function<void()> guard);
    static QCoro::Task<void> ticks(QPointer<MailOutboxScheduler> self, std::shared_ptr<Clock> clock,
                                   CancellationHandle stop);

    ProviderScope& scope_;
    std::shared_ptr<Clock> clock_;
    CancellationHandle stop_;
    bool running_ = false;
    bool disposed_ = false;
    int passes_ = 0;
    // The account, workspace and mailbox of the last pass that read the store; a pass asked for
    // while one ran.
    QString lastScope_;
    bool again_ = false;
};

extern const Provider<MailOutboxScheduler> mailOutboxSchedulerProvider;

} // namespace cr
