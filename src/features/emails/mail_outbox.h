#pragma once

// Settling the outbox records of one mailbox: the one reconciliation routine that the outbox sheet,
// the background retrier and any other reader share, and the sheet's own state.
//
// A record is never posted again without a fresh status check that answers "not_found", so the
// service's one outcome per idempotency key is what keeps a message from going out twice.

#include "core/api/api_failure.h"
#include "core/providers.h"
#include "core/session/live_session.h"
#include "features/emails/mail_outbox_claim_io.h"
#include "features/emails/mail_outbox_records.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace cr {

class ApiClient;
class SecureStorage;

namespace outbox {
inline const QString scopeMismatch = QStringLiteral("Outbox scope mismatch.");
inline const QString unconfirmed = QStringLiteral(
    "The server is still processing this message or needs review. Check Sent; this operation will not be replayed.");
inline const QString sheetScopeChanged = QStringLiteral("Account changed. Reopen the outbox.");
inline const QString unreadable = QStringLiteral("An outbox record could not be read. It was preserved.");
inline const QString accepted = QStringLiteral("Email accepted for sending.");
inline const QString notSent = QStringLiteral("The mail server confirmed this message was not sent.");
inline const QString settled = QStringLiteral("This message was already settled.");
inline const QString untitled = QStringLiteral("Untitled");
} // namespace outbox

// The record was gone once its claim was taken: whoever held the claim settled it.
class OutboxRecordSettled : public ApiFailure {
public:
    OutboxRecordSettled() : ApiFailure(outbox::settled, 0) {}
};

// Throws when the caller's account, workspace or mailbox changed or the caller went away.
using OutboxGuard = std::function<void()>;

// Settles one record read under prefix (item.storageKey set): asks the send status of its key, posts
// the stored body unchanged only on "not_found", and on a final answer deletes or unlocks the draft
// that still holds this send and then the record. True when the message was accepted, false when the
// server confirmed it was not sent; anything else throws and leaves the store as it was. The store
// is the client's secure store.
// All of it runs under the record's claim: the caller's (claim), else one it waits for (calling
// guard after each wait). Under the claim the record is read again, so a copy read before someone
// else settled it is never posted (OutboxRecordSettled when it is gone).
QCoro::Task<bool> reconcileOutboxItem(QPointer<ApiClient> client, OutboxGuard guard, MailOutboxRecord item,
                                      QString prefix, LiveSession session,
                                      std::shared_ptr<OutboxClaim> claim = nullptr);

// The records under prefix in the order the store lists them; entries that do not decode are
// counted in unreadable and left in the store. Keys under prefix that are not exactly one
// idempotency key belong to another scope and are not listed.
struct OutboxListing {
    QList<MailOutboxRecord> records;
    int unreadable = 0;
};
QCoro::Task<OutboxListing> readOutbox(QPointer<SecureStorage> store, QString prefix);

// The content of the "Outbox" sheet: the records of the account, workspace and mailbox that were
// current when it opened, and a check of any of them on request.
class MailOutboxState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Rows: storageKey, title, subtitle.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Whether the last load has ended (the empty text shows only then).
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
public:
    explicit MailOutboxState(QObject* parent = nullptr);
    ~MailOutboxState() override;

    // Tests make the state without QML.
    void setScope(ProviderScope* scope) { scope_ = scope; }
    void classBegin() override {}
    void componentComplete() override;
    void start();

    QVariantList items() const;
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    bool loaded() const { return loaded_; }
    const QList<MailOutboxRecord>& records() const { return records_; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void reconcile(const QString& storageKey);

Q_SIGNALS:
    void changed();
    // A check ended with this notice (also shown through the feedback queue).
    void notice(const QString& text);

private:
    void guard() const;
    static QCoro::Task<void> load(QPointer<MailOutboxState> self);
    static QCoro::Task<void> check(QPointer<MailOutboxState> self, MailOutboxRecord item);

    QPointer<ProviderScope> scope_;
    std::shared_ptr<ApiClient> api_;
    qint64 epoch_ = -1;
    LiveSession session_;
    QString prefix_;
    bool started_ = false;
    bool busy_ = true;
    bool loaded_ = false;
    QString error_;
    QList<MailOutboxRecord> records_;
};

} // namespace cr
