#pragma once

// The composer's side of the exactly-once send: the request body and its fingerprint, the rules of
// the send-status answers, and the one chain on which every device write of a composer runs.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "features/emails/mail_outbox_claim_io.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>

namespace cr::mail {

using Json = nlohmann::ordered_json;

inline const QString accountChangedText = QStringLiteral("The signed-in account changed. Reopen the composer.");
inline const QString notSentText = QStringLiteral("This message was not sent. You can edit it and try again.");
inline const QString unconfirmedText =
    QStringLiteral("This send is unconfirmed. Check Sent or review it in Outbox before sending another copy.");
inline const QString deviceWriteFailedText = QStringLiteral("Unable to save this draft on your device.");
inline const QString draftSavedText = QStringLiteral("Draft saved.");
inline const QString acceptedText = QStringLiteral("Email accepted for sending.");

// The fingerprint of a compose object without its key: its JSON text with each attachment reduced
// to name, displayName, type, size and blobId (those present, in that order).
QString composeFingerprint(const Json& composeWithoutKey);
// The body posted for "message.send" or "draft.save": action, compose (key last), draftId when known.
Json sendBody(const QString& action, Json composeWithoutKey, const QString& key, const QString& draftId);
// The send status of a reply's data ("not_found", "not_submitted", "submitted"), else empty.
QString sendStatusOf(const Json& data);
// After a failed post whose second check answered "not_found": the HTTP statuses that prove nothing
// was accepted, so the send is released for editing.
bool postRejected(int status);

// The outbox claim a composer holds on the record of its send, if any.
struct SendClaim {
    QString storageKey;
    std::shared_ptr<OutboxClaim> claim;
    bool holds(const QString& key) const { return claim && claim->held() && storageKey == key; }
    void release() {
        if (claim)
            claim->release();
        claim.reset();
        storageKey.clear();
    }
};

// One step of the write chain; finished when its write ended (error set when it failed).
class DeviceWrite : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};

// Device writes of one composer, run one after another in the order they were queued. A failed step
// does not stop the later ones. The chain outlives the composer, so a write queued while it closes
// still runs.
class DeviceWriteChain {
public:
    using Step = std::function<QCoro::Task<void>()>;
    // Queues a step; the returned write finishes when the step ran.
    std::shared_ptr<DeviceWrite> push(Step step);
    // Completes when every step queued so far ran; ignores their failures.
    QCoro::Task<void> idle() const;
    // Completes when the write ran; rethrows its failure.
    static QCoro::Task<void> wait(std::shared_ptr<DeviceWrite> write);

private:
    std::shared_ptr<DeviceWrite> last_;
};

} // namespace cr::mail
