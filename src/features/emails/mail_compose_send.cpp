/*
 * Carries a composer's mail to the server under one key, so that a repeated attempt can be told
 * from a second message. The content is frozen and fingerprinted, the outbox record is claimed and
 * stored on the device, and then the server is asked for the key's status before anything is
 * posted. Device writes of drafts and pending sends pass through one chain, whose steps hold
 * copies of their data and can outlast the composer. Coroutines check after a wait that the
 * composer still exists and, before server work, that the account is unchanged. A confirmed send
 * removes the draft and the record, while a refused one is unlocked under a fresh key.
 */
#include "features/emails/mail_compose_send.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/json_read.h"
#include "core/native/native_components.h"
#include "features/emails/live_composer.h"
#include "kit/widgets/mail_delta.h"
#include "features/emails/mail_outbox_claim_io.h"
#include "features/emails/mail_presentation.h"
#include "features/emails/mail_recipients.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QTimer>
#include <QUuid>

namespace cr::mail {

// The JSON keeps insertion order, so equal content gives equal text only when its fields were
// added in the same order. An attachment {"size":10,"name":"a","x":1} is reduced to
// {"name":"a","size":10}, so extra fields and field order inside attachments do not alter the
// result.
QString composeFingerprint(const Json& composeWithoutKey) {
    Json reduced = composeWithoutKey;
    Json attachments = Json::array();
    for (const Json& a : json::list(composeWithoutKey, "attachments")) {
        Json r = Json::object();
        for (const char* k : {"name", "displayName", "type", "size", "blobId"})
            if (a.is_object() && a.contains(k))
                r[k] = a[k];
        attachments.push_back(std::move(r));
    }
    // A compose object without attachments stays without the field rather than gaining an empty
    // array.
    if (reduced.is_object() && reduced.contains("attachments"))
        reduced["attachments"] = attachments;
    if (reduced.is_object())
        reduced.erase("key");
    return QString::fromStdString(reduced.dump());
}

Json sendBody(const QString& action, Json composeWithoutKey, const QString& key, const QString& draftId) {
    // Assigning to an existing field would keep its old place in the ordered JSON; erasing it
    // first puts the key last.
    composeWithoutKey.erase("key");
    composeWithoutKey["key"] = key.toStdString();
    Json body = Json::object();
    body["action"] = action.toStdString();
    body["compose"] = std::move(composeWithoutKey);
    // An unknown draft id is left out of the body instead of being sent as an empty string.
    if (!draftId.isEmpty())
        body["draftId"] = draftId.toStdString();
    return body;
}

// Any other or missing status becomes empty, which finishPendingSend treats as unconfirmed, not as
// a refusal.
QString sendStatusOf(const Json& data) {
    const auto status = json::string(data, "status");
    if (status && (*status == QLatin1String("not_found") || *status == QLatin1String("not_submitted") ||
                   *status == QLatin1String("submitted")))
        return *status;
    return {};
}

// With a second status of "not_found", a post that failed with 409 is unlocked for editing, while
// one that failed with 500, or with 0 for no HTTP status, stays pending because it may still have
// arrived.
bool postRejected(int status) {
    switch (status) {
    case 400: case 403: case 404: case 409: case 413: case 415: case 422: case 429:
        return true;
    default:
        return false;
    }
}

namespace {
// The arguments are taken by value so that the coroutine itself keeps both links and the step
// alive until the step has ended.
QCoro::Task<void> runLink(std::shared_ptr<DeviceWrite> previous, std::shared_ptr<DeviceWrite> self,
                          DeviceWriteChain::Step step) {
    // A link that is already done has emitted its signal, so waiting for it then would hang the
    // chain.
    if (previous && !previous->done)
        co_await qCoro(previous.get(), &DeviceWrite::finished);
    try {
        // The failure is kept in the link for wait() to rethrow; letting it escape here would
        // leave the link undone and block the steps behind it.
        co_await step();
    } catch (...) {
        self->error = std::current_exception();
    }
    // Set before the signal, and after any error, so whoever sees done can read the final result
    // without waiting.
    self->done = true;
    Q_EMIT self->finished();
}
} // namespace

// The new link becomes the last one before it starts, so a push made while the step runs queues
// behind it. The task starts at once and runs on without its returned handle; with no unfinished
// predecessor, the step begins inside this call.
std::shared_ptr<DeviceWrite> DeviceWriteChain::push(Step step) {
    auto write = std::make_shared<DeviceWrite>();
    auto previous = std::exchange(last_, write);
    runLink(std::move(previous), write, std::move(step));
    return write;
}

QCoro::Task<void> DeviceWriteChain::idle() const {
    // The local copy keeps the link alive and fixes the end point: steps pushed during the wait
    // are not waited for.
    std::shared_ptr<DeviceWrite> last = last_;
    if (last && !last->done)
        co_await qCoro(last.get(), &DeviceWrite::finished);
}

QCoro::Task<void> DeviceWriteChain::wait(std::shared_ptr<DeviceWrite> write) {
    if (!write->done)
        co_await qCoro(write.get(), &DeviceWrite::finished);
    if (write->error)
        std::rethrow_exception(write->error);
}

} // namespace cr

namespace cr {

namespace {

QString composeSendKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A composer that closed while its step waited is no longer the one that started it.
LiveComposerState* alive(const QPointer<LiveComposerState>& self) {
    // The pointer turns null when the composer is destroyed, so a coroutine that resumes later
    // stops here instead of touching its members.
    if (!self)
        throw ApiFailure(mail::accountChangedText, 0);
    return self.data();
}

// The pause between two attempts to take a claim, so at most about 25 attempts a second.
constexpr int composeClaimPollMs = 40;

// Waits until the record's claim is this composer's (its send holds it) or taken here for the write.
QCoro::Task<std::shared_ptr<OutboxClaim>> claimForWrite(std::shared_ptr<mail::SendClaim> held,
                                                        QString recordKey) {
    for (;;) {
        // Checked again in every round, because the composer may obtain the claim while this step
        // waits. A null result means that the composer's own claim covers the write.
        if (held && held->holds(recordKey))
            co_return std::shared_ptr<OutboxClaim>();
        if (std::optional<OutboxClaim> taken = OutboxClaim::tryTake(recordKey))
            co_return std::make_shared<OutboxClaim>(std::move(*taken));
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(composeClaimPollMs);
        co_await pause;
    }
}

// One device write of a composer: the draft (when it keeps one), then the outbox record of a
// pending send. A record is written only under its claim, so a settler that holds it (the retrier,
// the sheet, another process) never has its write of the same record crossed.
QCoro::Task<void> writeDraftStep(QPointer<SecureStorage> storage, std::shared_ptr<bool> finished,
                                 QString draftKey, std::optional<QString> draftText,
                                 std::optional<Json> pending, QString scope, Json recordScope,
                                 bool recordNamesDraft, std::shared_ptr<mail::SendClaim> held,
                                 std::shared_ptr<OutboxClaim> draftClaim) {
    Q_UNUSED(draftClaim) // kept until this write ran
    if (*finished)
        co_return;
    // The store can go away during a wait, so the pointer is tested again before each use.
    if (!storage)
        throw std::runtime_error("no secure store");
    std::shared_ptr<OutboxClaim> claim;
    QString recordKey;
    if (pending) {
        // The record is stored under the scope followed by the send key: scope "s/" and key "k1"
        // give "s/k1". claimSend, unlock and finishPendingSend must build the same name.
        recordKey = scope + json::text((*pending)["compose"], "key");
        claim = co_await claimForWrite(held, recordKey);
        // The send may have been accepted while the claim was awaited. Leaving here writes nothing
        // and lets the chain become idle, which finishPendingSend waits for before it removes the
        // entries.
        if (*finished)
            co_return;
    }
    if (draftText) {
        if (!storage)
            throw std::runtime_error("no secure store");
        co_await storage->write(draftKey, *draftText);
    }
    if (pending) {
        Json record = Json::object();
        record["body"] = *pending;
        if (recordNamesDraft)
            record["cacheKey"] = draftKey.toStdString();
        // The time of this write: storing the same pending send again gives it a newer stamp.
        record["createdAt"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        record["scope"] = std::move(recordScope);
        if (!storage)
            throw std::runtime_error("no secure store");
        co_await storage->write(recordKey, QString::fromStdString(record.dump()));
    }
}

// The unlock on the device, record first: no moment holds both a live record and an editable draft
// (a crash between the two leaves the draft with its pending send, which the retrier adopts).
QCoro::Task<void> unlockStep(QPointer<SecureStorage> storage, QString recordKey, QString draftKey,
                             std::optional<QString> draftText, std::shared_ptr<OutboxClaim> draftClaim) {
    Q_UNUSED(draftClaim)
    if (!storage)
        throw std::runtime_error("no secure store");
    // If the removal fails, the exception skips the draft write, so the stored draft stays as it
    // was.
    co_await storage->remove(recordKey);
    if (draftText) {
        if (!storage)
            throw std::runtime_error("no secure store");
        co_await storage->write(draftKey, *draftText);
    }
}

// Runs outside the write chain, so the caller must first wait for idle(); a write still queued
// could otherwise bring the entry back.
QCoro::Task<void> removeEntry(QPointer<SecureStorage> storage, QString key) {
    if (!storage)
        throw std::runtime_error("no secure store");
    co_await storage->remove(key);
}

} // namespace

// A negative epoch counts as no origin. A composer started at generation 3 is refused once the
// client is at 4, so its mail cannot go out under another sign-in.
void LiveComposerState::assertOrigin() const {
    if (!client_ || originEpoch_ < 0 || client_->generation() != originEpoch_)
        throw ApiFailure(mail::accountChangedText, 0);
}

// Takes a snapshot of the draft and the pending send, queues it as one step and waits for that
// step. It returns without writing when the composer is finished, restoring, not started or
// unusable, or has neither to store.
QCoro::Task<void> LiveComposerState::persist() {
    if (finished_ || restoring_ || !started_ || unusable_)
        co_return;
    std::optional<Json> pending = pendingSend_;
    const bool keepsDraft = !freshForward() && ownsDraft_;
    if (!keepsDraft && !pending)
        co_return;
    std::optional<QString> draftText;
    if (keepsDraft)
        draftText = QString::fromStdString(draftRecord().dump());
    QPointer<SecureStorage> storage = storage_;
    std::shared_ptr<bool> finished = finishedFlag_;
    const QString draftKey = cacheKey_, scope = outboxScope_;
    const Json recordScope = recordScope_;
    // Differs from keepsDraft: for a fresh forward that owns its draft, the record names the draft
    // key although no draft is written here.
    const bool namesDraft = ownsDraft_;
    std::shared_ptr<mail::SendClaim> held = sendClaim_;
    std::shared_ptr<OutboxClaim> draftClaim = draftClaim_;
    // The step captures copies and shared handles but not the composer, so it can still run after
    // the composer is gone.
    mail::DeviceWriteChain::Step step = [storage, finished, draftKey, draftText, pending, scope, recordScope,
                                         namesDraft, held, draftClaim]() {
        return writeDraftStep(storage, finished, draftKey, draftText, pending, scope, recordScope, namesDraft,
                              held, draftClaim);
    };
    std::shared_ptr<mail::DeviceWrite> write = writes_->push(std::move(step));
    QPointer<LiveComposerState> self(this);
    std::exception_ptr failure;
    try {
        co_await mail::DeviceWriteChain::wait(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            self->setError(mail::deviceWriteFailedText);
        // Rethrown even when the composer is gone. In send() this stops the work before
        // finishPendingSend, so a message whose record could not be stored is not posted.
        std::rethrow_exception(failure);
    }
}

// The order in which the fields are set is part of the fingerprint. Text and HTML come from the
// same editor value, so both describe the same content.
Json LiveComposerState::composeWithoutKey() const {
    auto list = [](const QString& text) {
        Json out = Json::array();
        for (const QString& a : mail::mailRecipients(text))
            out.push_back(a.toStdString());
        return out;
    };
    const mail::Delta body = editor_->deltaValue();
    Json compose = Json::object();
    compose["to"] = list(to_);
    compose["cc"] = list(cc_);
    compose["bcc"] = list(bcc_);
    compose["subject"] = subject_.toStdString();
    compose["text"] = mail::deltaToPlainText(body).toStdString();
    compose["html"] = mail::deltaToMailHtml(body).toStdString();
    compose["attachments"] = attachmentPayloads();
    if (mode_ == QLatin1String("Reply") && source_.is_object()) {
        Json replyTo = Json::object();
        replyTo["mailboxId"] = session_.mailbox.toStdString();
        replyTo["messageId"] = source_.value("id", Json());
        compose["replyTo"] = replyTo;
    }
    return compose;
}

QCoro::Task<Json> LiveComposerState::prepare(QString action) {
    assertOrigin();
    // Locked before the content is read, so typing during the waits that follow cannot make the
    // editor differ from the body being sent.
    editor_->setReadOnly(true);
    Json compose = composeWithoutKey();
    const QString fp = mail::composeFingerprint(compose);
    // Unchanged content keeps its key; changed content gets a new one.
    if (!fingerprint_.isEmpty() && fingerprint_ != fp)
        key_ = composeSendKey();
    // Set together with the key before persist() builds the draft record. An empty fingerprint, as
    // on the first attempt or after unlock(), keeps the current key.
    fingerprint_ = fp;
    QPointer<LiveComposerState> self(this);
    co_await persist();
    alive(self)->assertOrigin();
    co_return mail::sendBody(action, std::move(compose), self->key_, self->draftId());
}

QCoro::Task<void> LiveComposerState::claimSend(QString key) {
    const QString recordKey = outboxScope_ + key;
    // send() and resume() claim before finishPendingSend claims again; the second call ends here.
    if (sendClaim_->holds(recordKey))
        co_return;
    QPointer<LiveComposerState> self(this);
    // Queued device writes share this slot, so a write waiting for the same record sees the claim
    // as soon as it is filled in.
    std::shared_ptr<mail::SendClaim> slot = sendClaim_;
    // The retrier or a sheet of any process that is settling this record finishes first; none
    // starts while this composer stores, checks and posts it.
    std::function<void()> stillShown = [self] { alive(self)->assertOrigin(); };
    auto claiming = OutboxClaim::take(recordKey, stillShown);
    OutboxClaim claim = co_await claiming;
    alive(self)->assertOrigin();
    // A claim on an earlier key is given up only after the new one has been obtained.
    slot->release();
    slot->storageKey = recordKey;
    slot->claim = std::make_shared<OutboxClaim>(std::move(claim));
}

QCoro::Task<void> LiveComposerState::send() {
    QPointer<LiveComposerState> self(this);
    Json body = co_await prepare(QStringLiteral("message.send"));
    co_await alive(self)->claimSend(json::text(body["compose"], "key"));
    alive(self)->assertOrigin();
    // Set after the claim is held, so the write queued by persist() finds it and need not poll.
    // The record must be on the device before the post, so that an interrupted send can later be
    // checked by its key.
    self->pendingSend_ = std::move(body);
    Q_EMIT self->changed();
    co_await self->persist();
    co_await alive(self)->finishPendingSend();
}

// Needs a pending send. It stores the same body again and finishes it under its old key, without
// going through prepare().
QCoro::Task<void> LiveComposerState::resume() {
    QPointer<LiveComposerState> self(this);
    co_await claimSend(json::text((*pendingSend_)["compose"], "key"));
    co_await alive(self)->persist();
    co_await alive(self)->finishPendingSend();
}

QCoro::Task<void> LiveComposerState::saveDraft() {
    QPointer<LiveComposerState> self(this);
    Json body = co_await prepare(QStringLiteral("draft.save"));
    alive(self)->assertOrigin();
    std::shared_ptr<ApiClient> client = client_;
    RequestOptions options;
    options.body = std::move(body);
    ApiReply reply = co_await client->request(QStringLiteral("POST"), mail::mailBase(session_), options);
    alive(self)->assertOrigin();
    const auto id = json::string(reply.data, "draftId");
    self->draftId_ = id;
    // Stored a second time because the draft id became known only with the reply.
    co_await self->persist();
    alive(self);
    if (ProviderScope* s = self->scope())
        invalidateApiQueries(*s);
    self->notice(mail::draftSavedText);
}

// Settles the pending send by asking for its status, posting only if the key is unknown, and
// asking again if the post fails. An unclear outcome throws and leaves the send pending.
QCoro::Task<void> LiveComposerState::finishPendingSend() {
    assertOrigin();
    if (!pendingSend_)
        throw std::logic_error("no pending send");
    QPointer<LiveComposerState> self(this);
    // A copy, because unlock() clears the member while this coroutine is still running.
    const Json pending = *pendingSend_;
    const Json* compose = json::member(pending, "compose");
    const QString key = compose ? json::text(*compose, "key") : QString();
    const QString base = mail::mailBase(session_);
    const QString statusPath = base + QStringLiteral("/send-status/") + mail::encodeComponent(key);
    std::shared_ptr<ApiClient> client = client_;

    // The record's claim, held to the end of the submission (submit lets it go).
    co_await claimSend(key);
    alive(self)->assertOrigin();

    // Asked before posting because an earlier attempt may have reached the server; posting is then
    // skipped.
    ApiReply first = co_await client->request(QStringLiteral("GET"), statusPath);
    alive(self)->assertOrigin();
    QString answer = mail::sendStatusOf(first.data);
    if (answer == QLatin1String("not_found")) {
        std::exception_ptr postFailure;
        int postStatus = 0;
        try {
            RequestOptions options;
            options.body = pending;
            ApiReply posted = co_await client->request(QStringLiteral("POST"), base, options);
            alive(self)->assertOrigin();
            answer = mail::sendStatusOf(posted.data);
        } catch (const ApiFailure& f) {
            postFailure = std::current_exception();
            postStatus = f.status();
        }
        // Handled after the catch block because C++ does not allow co_await inside a handler.
        if (postFailure) {
            QString second;
            // Any failure here leaves the second status empty, so the post's own failure is
            // rethrown and the send stays pending.
            try {
                ApiReply again = co_await client->request(QStringLiteral("GET"), statusPath);
                alive(self)->assertOrigin();
                second = mail::sendStatusOf(again.data);
            } catch (...) {
            }
            if (second == QLatin1String("not_submitted") ||
                (second == QLatin1String("not_found") && mail::postRejected(postStatus)))
                co_await alive(self)->unlock();
            // Also reached after a successful unlock: the message is editable again, and the
            // caller still learns why the post failed.
            if (second != QLatin1String("submitted"))
                std::rethrow_exception(postFailure);
            answer = second;
        }
    }
    if (answer == QLatin1String("not_submitted")) {
        co_await alive(self)->unlock();
        throw ApiFailure(mail::notSentText, 0);
    }
    if (answer != QLatin1String("submitted"))
        throw ApiFailure(mail::unconfirmedText, 0);

    // Accepted: nothing of this composer is written again; the draft and the record go.
    LiveComposerState* me = alive(self);
    // The member stops new calls of persist(), and the shared flag stops steps that are already
    // queued.
    me->finished_ = true;
    *me->finishedFlag_ = true;
    me->autosaveTimer_.stop();
    // Copied because the composer may close during the waits below, and the removals must still go
    // on.
    QPointer<SecureStorage> storage = me->storage_;
    const QString draftKey = me->cacheKey_, recordKey = me->outboxScope_ + key;
    const bool keepsDraft = !me->freshForward() && me->ownsDraft_;
    co_await me->writes_->idle();
    if (keepsDraft)
        co_await removeEntry(storage, draftKey);
    // The record goes last, so an interruption between the two removals leaves the record rather
    // than an editable draft of a sent message.
    co_await removeEntry(storage, recordKey);
    if (!self)
        co_return;
    // The draft is gone: another composer of it may start afresh.
    self->draftClaim_.reset();
    if (ProviderScope* s = self->scope())
        invalidateApiQueries(*s);
    self->notice(mail::acceptedText);
    Q_EMIT self->closeRequested();
}

QCoro::Task<void> LiveComposerState::unlock() {
    QPointer<LiveComposerState> self(this);
    // With old key "k1" and fresh key "k2", the record of "k1" is removed and the draft is stored
    // under its usual name with "k2" inside.
    const QString oldKey = pendingSend_ ? json::text((*pendingSend_)["compose"], "key") : key_;
    const QString freshKey = composeSendKey();
    // An autosave during the waits could queue the old pending send again.
    autosaveTimer_.stop();
    std::shared_ptr<mail::DeviceWriteChain> writes = writes_;
    co_await writes->idle();
    LiveComposerState* me = alive(self);
    // The device first, then memory: until the record is gone and the draft is editable, this
    // composer still holds the send (a failed write leaves it pending, never sent under a new key
    // beside its old record).
    std::optional<QString> draftText;
    // Without a draft to keep, the text stays unset and the step just removes the record.
    if (!me->freshForward() && me->ownsDraft_) {
        Json draft = me->draftRecord();
        draft["key"] = freshKey.toStdString();
        draft["fingerprint"] = "";
        draft["pendingSend"] = Json();
        draftText = QString::fromStdString(draft.dump());
    }
    QPointer<SecureStorage> storage = me->storage_;
    const QString recordKey = me->outboxScope_ + oldKey, draftKey = me->cacheKey_;
    std::shared_ptr<OutboxClaim> draftClaim = me->draftClaim_;
    mail::DeviceWriteChain::Step step = [storage, recordKey, draftKey, draftText, draftClaim]() {
        return unlockStep(storage, recordKey, draftKey, draftText, draftClaim);
    };
    std::shared_ptr<mail::DeviceWrite> write = writes->push(std::move(step));
    try {
        co_await mail::DeviceWriteChain::wait(write);
    } catch (...) {
        if (self)
            self->setError(mail::deviceWriteFailedText);
        throw ApiFailure(mail::deviceWriteFailedText, 0);
    }
    me = alive(self);
    // Reached only after the device step succeeded. The cleared fingerprint lets the next
    // prepare() use the fresh key as it is.
    me->pendingSend_.reset();
    me->key_ = freshKey;
    me->fingerprint_.clear();
    Q_EMIT me->changed();
}

} // namespace cr
