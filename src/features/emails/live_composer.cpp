/*
 * Holds the state of one mail composer from opening to submission, and loads source messages for
 * composers reopened from an address. componentComplete seeds the fields from the source, wires
 * the attachments and starts restore, which may replace the seeded fields with a draft kept on the
 * device. Until restore ends the editor is read-only and nothing is autosaved; afterwards edits go
 * through schedule to a delayed persist. submit then checks the message and sends it, saves it as
 * a draft, or resumes a send that is still pending. A pending send keeps its key and locks the
 * editor, so that a retry cannot become a second message.
 */
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox_records.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/session/session_controller.h"
#include "core/session/session_credentials.h"
#include "kit/widgets/mail_delta.h"
#include "features/emails/mail_presentation.h"
#include "features/emails/mail_recipients.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "navigation/app_context.h"
#include "navigation/js_async.h"

#include <QCoroTimer>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace cr {

namespace {

// Each composer starts with a random key; restore swaps it for the key of a stored draft or of a
// pending send when it finds one.
QString newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The parts of one kind, each looked up in bodyValues, joined with line breaks.
QString bodyText(const Json& message, const char* key) {
    const Json& parts = json::list(message, key);
    const Json* values = json::member(message, "bodyValues");
    QStringList out;
    for (const Json& part : parts) {
        const QString id = json::text(part, "partId");
        // A part with no entry in bodyValues still adds an empty string, so the values "a",
        // missing and "c" give "a", a blank line and "c".
        const Json* entry = values && values->is_object() ? json::member(*values, id.toStdString().c_str()) : nullptr;
        out << (entry ? json::string(*entry, "value").value_or(QString()) : QString());
    }
    return out.join(QLatin1Char('\n'));
}

// The list ends in a comma, as in "a, b,", and people without an email text are left out. With
// nobody left the result is empty, without a lone comma.
QString joinedAddresses(const Json& message, const char* key) {
    QStringList out;
    for (const Json& person : json::list(message, key))
        if (auto email = json::string(person, "email"))
            out << *email;
    return out.isEmpty() ? QString() : out.join(QStringLiteral(", ")) + QLatin1Char(',');
}

// The editor's delta is made of Qt variants while records use Json, so the two are bridged through
// compact JSON text. deltaOf is the way back.
Json deltaJson(const mail::Delta& delta) {
    const QByteArray text = QJsonDocument(QJsonArray::fromVariantList(mail::deltaToVariant(delta))).toJson(QJsonDocument::Compact);
    return Json::parse(text.toStdString());
}

mail::Delta deltaOf(const Json& list) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(list.dump()));
    // Anything but a list throws here, as an invalid list may in the conversion below;
    // decodeDeviceDraft catches both and rejects the draft.
    if (!doc.isArray())
        throw mail::InvalidDelta("not a list");
    return mail::deltaFromVariant(doc.array().toVariantList());
}

// The value is wrapped in a one-element array because QJsonDocument takes an array or object at
// the top level, and is unwrapped again after parsing.
QVariant variantOf(const Json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
}

// ---- Device draft record (keys and JSON form shared with the outbox records) ----

// A stored draft read and checked whole; nothing is applied unless every member is of its type.
struct DecodedDraft {
    QString to, cc, bcc, subject;
    mail::Delta delta;
    QString key, fingerprint;
    std::optional<Json> pendingSend;
    std::optional<QString> draftId;
    bool acceptMissingFiles = false;
    QStringList convertedSources;
    Json attachments = Json::array();
};

std::optional<DecodedDraft> decodeDeviceDraft(const QString& text) {
    Json value;
    try {
        value = Json::parse(text.toStdString());
    } catch (...) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    DecodedDraft d;
    const auto to = json::string(value, "to"), cc = json::string(value, "cc"), bcc = json::string(value, "bcc"),
               subject = json::string(value, "subject"), key = json::string(value, "key");
    const Json* delta = json::member(value, "delta");
    const Json* attachments = json::member(value, "attachments");
    // These seven members are required, and a record lacking one is rejected whole. draftRecord
    // has to go on writing all of them, or drafts it stores could no longer be restored.
    if (!to || !cc || !bcc || !subject || !key || !delta || !delta->is_array() || !attachments ||
        !attachments->is_array())
        return std::nullopt;
    try {
        d.delta = deltaOf(*delta);
    } catch (...) {
        return std::nullopt;
    }
    d.to = *to;
    d.cc = *cc;
    d.bcc = *bcc;
    d.subject = *subject;
    d.key = *key;
    // A missing or null fingerprint leaves the field empty, but one of another type rejects the
    // draft. draftId and convertedSources follow the same rule.
    if (const Json* f = json::member(value, "fingerprint"); f && !f->is_null()) {
        if (!f->is_string())
            return std::nullopt;
        d.fingerprint = QString::fromStdString(f->get<std::string>());
    }
    // draftRecord writes null when no send is pending; null or any other value that is not an
    // object counts as no pending send.
    if (const Json* p = json::member(value, "pendingSend"); p && p->is_object()) {
        // A pending send must name its key; the draft's key is that key.
        const Json* compose = json::member(*p, "compose");
        const auto pendingKey = compose ? json::string(*compose, "key") : std::nullopt;
        if (!pendingKey)
            return std::nullopt;
        d.pendingSend = *p;
        d.key = *pendingKey;
    }
    if (const Json* id = json::member(value, "draftId"); id && !id->is_null()) {
        if (!id->is_string())
            return std::nullopt;
        d.draftId = QString::fromStdString(id->get<std::string>());
    }
    d.acceptMissingFiles = json::boolean(value, "acceptMissingFiles").value_or(false);
    if (const Json* c = json::member(value, "convertedSources"); c && !c->is_null()) {
        if (!c->is_array())
            return std::nullopt;
        for (const Json& s : *c)
            if (s.is_string())
                d.convertedSources << QString::fromStdString(s.get<std::string>());
    }
    // Entries that are not objects are skipped without rejecting the draft, as are converted
    // sources that are not text.
    for (const Json& a : *attachments)
        if (a.is_object())
            d.attachments.push_back(a);
    return d;
}

// The body of an outbox record of this scope that names the draft key, or none.
std::optional<Json> pendingRecordFor(const QList<QPair<QString, QString>>& entries, const QString& scope,
                                     const QString& draftKey) {
    for (const auto& [storageKey, text] : entries) {
        if (!storageKey.startsWith(scope))
            continue;
        Json record;
        // A record that does not parse is passed over, so that one broken entry does not hide a
        // good one after it.
        try {
            record = Json::parse(text.toStdString());
        } catch (...) {
            continue;
        }
        if (json::text(record, "cacheKey") != draftKey)
            continue;
        const Json* body = json::member(record, "body");
        const Json* compose = body ? json::member(*body, "compose") : nullptr;
        const auto key = compose ? json::string(*compose, "key") : std::nullopt;
        // The record must also be stored under its own compose key: with scope "s/" and key "k1"
        // only the entry "s/k1" is taken. restore relies on compose.key being present in the body
        // returned here.
        if (body && body->is_object() && key && storageKey == scope + *key)
            return *body;
    }
    return std::nullopt;
}

} // namespace

// ---- Start-up ----

LiveComposerState::LiveComposerState(QObject* parent)
    : QObject(parent), editor_(new MailRichDocument(this)), files_(new MailComposerAttachments(this)), key_(newKey()) {
    // Read-only until the device draft is in.
    editor_->setReadOnly(true);
    autosaveTimer_.setSingleShot(true);
    autosaveTimer_.setInterval(autosaveMs);
    connect(&autosaveTimer_, &QTimer::timeout, this, [this] {
        // A failed write shows its message through persist and is otherwise ignored.
        [](QPointer<LiveComposerState> self) -> QCoro::Task<void> {
            // self is a parameter and not a capture because parameters are copied into the
            // coroutine frame, while captures would die with the temporary lambda once the
            // coroutine suspends.
            try {
                if (self)
                    co_await self->persist();
            } catch (...) {
            }
        }(this);
    });
}

LiveComposerState::~LiveComposerState() {
    autosaveTimer_.stop();
    // A composer that never started has no cache key or storage to write with, so it has nothing
    // to keep.
    if (started_ && !finished_) {
        // The last write takes the fields as they stand now; its failure is not reported.
        [](QCoro::Task<void> write) -> QCoro::Task<void> {
            try {
                co_await std::move(write);
            } catch (...) {
            }
        }(persist());
    }
    // Cuts the link to schedule, so that a signal the editor sends while it is being torn down
    // does not reach a half-destroyed composer.
    if (editor_)
        disconnect(editor_, nullptr, this, nullptr);
}

ProviderScope* LiveComposerState::scope() const { return scope_ ? scope_.data() : AppContext::scopeOf(this); }

QJSValue LiveComposerState::sourceValue() const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, source_) : QJSValue();
}

// Once started the source is fixed, since seed and the cache key have already been taken from it.
// Undefined and null both become a null Json, which seed treats as a blank message.
void LiveComposerState::setSourceValue(const QJSValue& value) {
    if (started_)
        return;
    source_ = value.isUndefined() || value.isNull() ? Json() : jsToJson(value);
    Q_EMIT startChanged();
}

void LiveComposerState::setMode(const QString& mode) {
    if (started_ || mode == mode_)
        return;
    mode_ = mode;
    Q_EMIT startChanged();
}

void LiveComposerState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    ProviderScope* s = scope_.data();
    if (!s)
        return;
    client_ = s->readShared(apiClientProvider);
    storage_ = s->read(secureStorageProvider).storage;
    session_ = s->read(sessionProvider).state();
    const auto credentials = client_->credentials();
    if (!credentials) {
        // Opened without a signed-in account: nothing can be stored or sent, so nothing is offered.
        restoring_ = false;
        unusable_ = true;
        error_ = mail::accountChangedText;
        originEpoch_ = -1;
        editor_->setReadOnly(true);
        Q_EMIT changed();
        return;
    }
    // Client generation, session and the scopes below are taken once at opening; the composer
    // stays tied to them even if the app's session changes later.
    originEpoch_ = client_->generation();
    const MailScope scope = MailScope::of(*credentials, session_);
    // This key names both the stored draft and the claim that restore takes on it. It is built
    // from the mail scope, the source id (empty without a source) and the mode.
    cacheKey_ = mailDraftKey(scope, source_.is_object() ? mail::text(source_.value("id", Json())) : QString(), mode_);
    outboxScope_ = scope.outboxPrefix();
    recordScope_ = scope.toJson();
    // The editor is made in C++ and has no QML context of its own, so it is given this object's
    // before its classBegin runs.
    if (QQmlContext* context = qmlContext(this))
        QQmlEngine::setContextForObject(editor_, context);
    editor_->classBegin();
    seed();
    // Uploads, links and refreshes go to the mailbox this composer was opened for, whatever the
    // session switches to meanwhile.
    files_->setSession(session_);
    wireAttachments();
    // Connected only after seed has filled the editor, so that loading the source does not count
    // as an edit to autosave.
    connect(editor_, &MailRichDocument::changed, this, &LiveComposerState::schedule);
    // From here on source and mode can no longer be set, and the destructor will make a last
    // write. It must come before restore, which can finish without suspending.
    started_ = true;
    // A forward reads no draft, but its send may still wait in the outbox.
    restore();
    Q_EMIT fieldsChanged();
    Q_EMIT changed();
}

void LiveComposerState::seed() {
    const Json& src = source_;
    QString html = src.is_object() ? bodyText(src, "htmlBody") : QString();
    // The HTML body wins whenever it has any text; the plain text body is used only when the HTML
    // one is empty.
    if (!html.isEmpty()) {
        // Opening tags of embedded media are dropped before conversion, so "a<img src=x>b" becomes
        // "ab".
        static const QRegularExpression media(QStringLiteral("<(?:img|iframe|video|audio)\\b[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
        html.remove(media);
        editor_->load(mail::fromMailHtml(html));
    } else {
        editor_->loadText(src.is_object() ? bodyText(src, "textBody") : QString());
    }
    if (!src.is_object())
        return;
    const QString subject = json::string(src, "subject").value_or(QString());
    if (mode_ == QLatin1String("Reply"))
        subject_ = QStringLiteral("Re: ") + subject;
    else if (mode_ == QLatin1String("Forward"))
        subject_ = QStringLiteral("Fwd: ") + subject;
    else
        subject_ = subject;
    // A reply is addressed to the first sender only, and to nobody when the source names no sender
    // with an email.
    if (mode_ == QLatin1String("Reply")) {
        const Json& from = json::list(src, "from");
        if (!from.empty())
            if (auto email = json::string(from.front(), "email"))
                to_ = mail::formatMailRecipients({*email});
    }
    if (mode_ == QLatin1String("Edit draft")) {
        to_ = joinedAddresses(src, "to");
        cc_ = joinedAddresses(src, "cc");
        bcc_ = joinedAddresses(src, "bcc");
        const QString id = mail::text(src.value("id", Json()));
        if (!id.isEmpty())
            draftId_ = id;
    }
    if (mode_ == QLatin1String("Forward") || mode_ == QLatin1String("Edit draft")) {
        // A given count wins over the flag. With no count, a true attachmentsUnavailable stands
        // for one missing file, which is enough to make remainingSourceFiles report a gap.
        if (auto n = json::number(src, "unavailableAttachmentCount"))
            unavailableAttachmentCount_ = int(*n);
        else
            unavailableAttachmentCount_ = json::boolean(src, "attachmentsUnavailable").value_or(false) ? 1 : 0;
        for (const Json& a : json::list(src, "attachments")) {
            if (!a.is_object())
                continue;
            attachments_.push_back(a);
            // These ids mark which attachments came with the source message; pushAttachments hands
            // them on to files_.
            if (auto blob = json::string(a, "blobId"))
                sourceBlobIds_.insert(*blob);
        }
    }
    if (mode_ == QLatin1String("Forward"))
        for (const Json& a : json::list(src, "largeAttachments"))
            if (a.is_object())
                largeAttachments_.push_back(a);
}

// ---- Restore ----

QCoro::Task<void> LiveComposerState::restore() {
    // The composer may be destroyed during any wait below, so storage and keys are copied into
    // locals now, and self is checked before its members are touched again.
    QPointer<LiveComposerState> self(this);
    QPointer<SecureStorage> storage = storage_;
    const QString key = cacheKey_;
    const QString scopeKey = outboxScope_;
    // The draft is this composer's only while no other live composer (of any process) has it: a
    // composer closing just now lets it go once its last write ran.
    std::shared_ptr<OutboxClaim> claim;
    bool claimable = true;
    QDeadlineTimer waited(draftClaimWaitMs);
    for (;;) {
        try {
            if (std::optional<OutboxClaim> taken = OutboxClaim::tryTake(key))
                claim = std::make_shared<OutboxClaim>(std::move(*taken));
        } catch (...) {
            // No lock file: there is no telling, so the draft is taken as before.
            claimable = false;
        }
        // The loop ends when the claim is taken, when locking is not possible at all, or when the
        // wait has run out. Otherwise it tries again after 40 ms, without blocking the event loop.
        if (claim || !claimable || waited.hasExpired())
            break;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(40);
        co_await pause;
        if (!self)
            co_return;
    }
    if (!self)
        co_return;
    // A null claim has two meanings here. With claimable true another composer held the draft for
    // the whole wait; with claimable false no lock could be made, and the draft is read as if it
    // were ours.
    self->draftClaim_ = claim;
    if (!claim && claimable) {
        // Another composer has this draft open: this one starts from the source with a key of its
        // own and keeps no draft, so the two can never send under one key.
        self->ownsDraft_ = false;
        self->pushAttachments();
        self->restoring_ = false;
        self->editor_->setReadOnly(false);
        Q_EMIT self->fieldsChanged();
        Q_EMIT self->changed();
        co_return;
    }
    const bool readDraft = !freshForward();
    std::optional<QString> stored;
    std::optional<Json> recorded;
    bool failed = false;
    try {
        if (!storage)
            throw std::runtime_error("no secure store");
        if (readDraft)
            stored = co_await storage->read(key);
        // A send of this composer still on the device keeps it locked, even when its draft is gone
        // or unreadable, so a second copy can never be sent.
        if (storage)
            recorded = pendingRecordFor(co_await storage->readAll(scopeKey), scopeKey, key);
    } catch (...) {
        // When no draft was to be read, a failing store is not shown as a failed restore. If the
        // draft was read and only the outbox listing failed, the draft is still applied below and
        // the error is shown with it.
        failed = readDraft;
    }
    if (!self)
        co_return;
    if (stored) {
        // Decoded and checked whole first: a broken draft changes no field and stays in the store.
        const std::optional<DecodedDraft> draft = decodeDeviceDraft(*stored);
        if (!draft) {
            failed = true;
        } else {
            self->to_ = draft->to;
            self->cc_ = draft->cc;
            self->bcc_ = draft->bcc;
            self->subject_ = draft->subject;
            // Signals from this load cause no autosave, because restoring_ is still true and
            // schedule returns early.
            self->editor_->load(draft->delta);
            self->key_ = draft->key;
            self->fingerprint_ = draft->fingerprint;
            self->pendingSend_ = draft->pendingSend;
            self->draftId_ = draft->draftId;
            self->acceptMissingFiles_ = draft->acceptMissingFiles;
            for (const QString& s : draft->convertedSources)
                self->convertedSources_.insert(s);
            self->attachments_ = draft->attachments;
        }
    }
    self->pushAttachments();
    // The draft's own pending send comes first; the outbox record is used only when the draft has
    // none. Its key replaces key_, so that a retry goes out under the key of the first attempt.
    if (recorded && !self->pendingSend_) {
        self->pendingSend_ = *recorded;
        self->key_ = json::text((*recorded)["compose"], "key");
    }
    if (failed)
        self->error_ = restoreFailedText;
    // Must be cleared before changed() is emitted: the handler set in wireAttachments works out
    // the attachment lock from restoring_ and pending().
    self->restoring_ = false;
    self->editor_->setReadOnly(self->pending());
    Q_EMIT self->fieldsChanged();
    Q_EMIT self->changed();
}

// ---- Fields ----

void LiveComposerState::setField(QString& field, const QString& value) {
    // Writing back the same value is ignored, so a two-way binding neither loops nor starts an
    // autosave.
    if (field == value)
        return;
    field = value;
    Q_EMIT fieldsChanged();
    Q_EMIT changed();
    schedule();
}

void LiveComposerState::setAcceptMissingFiles(bool v) {
    if (v == acceptMissingFiles_)
        return;
    acceptMissingFiles_ = v;
    Q_EMIT changed();
    schedule();
}

QString LiveComposerState::sendLabel() const {
    return pending() ? QStringLiteral("Check / retry send") : QStringLiteral("Send");
}

int LiveComposerState::remainingSourceFiles() const {
    // Large attachments shared as private links no longer count as missing.
    int converted = 0;
    for (const Json& a : largeAttachments_)
        if (auto blob = json::string(a, "blobId"); blob && convertedSources_.contains(*blob))
            ++converted;
    // With 3 files unavailable and 2 large ones shared as links, 1 remains. The floor of 0 covers
    // more links than files counted as unavailable.
    return std::max(0, unavailableAttachmentCount_ - converted);
}

void LiveComposerState::wireAttachments() {
    // The hooks hold a guarded pointer because an upload may finish after the composer is gone.
    // Then assertOrigin throws, which stops the work, while the other hooks answer false or do
    // nothing.
    QPointer<LiveComposerState> self(this);
    MailComposerHooks hooks;
    hooks.assertOrigin = [self] {
        if (!self)
            throw ApiFailure(mail::accountChangedText, 0);
        self->assertOrigin();
    };
    hooks.shown = [self] { return self && !self->finished_; };
    hooks.schedule = [self] {
        if (self)
            self->schedule();
    };
    hooks.setError = [self](const QString& text) {
        if (self)
            self->setError(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    };
    hooks.working = [self] { return self && self->working_; };
    hooks.setWorking = [self](bool v) {
        if (!self)
            return;
        self->working_ = v;
        Q_EMIT self->changed();
    };
    files_->setHooks(std::move(hooks));
    files_->setScope(scope());
    files_->setEditor(editor_);
    pushAttachments();
    // Uploads, removals, refreshes and links change the lists the draft and the send read.
    connect(files_, &MailComposerAttachments::changed, this, [this] {
        // While pushAttachments hands over the lists one by one, files_ holds a mix of old and
        // new. Copying back at that point could clear convertedSources_ before it has been passed
        // on.
        if (pulling_)
            return;
        attachments_ = files_->attachmentsJson();
        convertedSources_.clear();
        for (const QString& s : files_->convertedSources())
            convertedSources_.insert(s);
        Q_EMIT changed();
    });
    connect(this, &LiveComposerState::changed, files_, [this] { files_->setLocked(restoring_ || pending()); });
}

void LiveComposerState::pushAttachments() {
    // Both ends of this guard matter: left true, later uploads and removals would no longer reach
    // attachments_, and so neither the draft nor the send.
    pulling_ = true;
    files_->setSource(source_.is_object() ? mail::text(source_.value("id", Json())) : QString(), QStringList(sourceBlobIds_.begin(), sourceBlobIds_.end()),
                      largeAttachments_, unavailableAttachmentCount_);
    files_->setAttachments(attachments_);
    files_->setConvertedSources(QStringList(convertedSources_.begin(), convertedSources_.end()));
    files_->setAcceptMissingFiles(acceptMissingFiles_);
    files_->setLocked(restoring_ || pending());
    pulling_ = false;
}

QString LiveComposerState::limitMessage() const { return mail::mailAttachmentLimit(attachments_).value_or(QString()); }

bool LiveComposerState::missingFilesBlockSend() const {
    // Files still missing block the send unless this is a fresh forward whose user accepted going
    // without them. With nothing missing the acceptance does not matter.
    if (remainingSourceFiles() <= 0)
        return false;
    return !freshForward() || !acceptMissingFiles_;
}

Json LiveComposerState::attachmentPayloads() const {
    Json out = Json::array();
    for (const Json& a : attachments_)
        out.push_back(mail::attachmentPayload(a));
    return out;
}

QCoro::Task<void> LiveComposerState::refreshAttachments() {
    // files_ works on its own list, so it gets the current one first; refreshed entries come back
    // into attachments_ through the changed handler in wireAttachments.
    files_->setAttachments(attachments_);
    co_await files_->refresh();
}

QVariantList LiveComposerState::attachmentList() const { return variantOf(attachments_).toList(); }

// The counterpart of decodeDeviceDraft: names and types must agree in both. An unset pendingSend
// or draftId is written as null, which the decoder reads as absent.
Json LiveComposerState::draftRecord() const {
    Json d = Json::object();
    d["to"] = to_.toStdString();
    d["cc"] = cc_.toStdString();
    d["bcc"] = bcc_.toStdString();
    d["subject"] = subject_.toStdString();
    d["delta"] = deltaJson(editor_->deltaValue());
    d["key"] = key_.toStdString();
    d["fingerprint"] = fingerprint_.toStdString();
    d["pendingSend"] = pendingSend_.value_or(Json());
    d["draftId"] = draftId_ ? Json(draftId_->toStdString()) : Json();
    d["attachments"] = attachments_;
    d["acceptMissingFiles"] = acceptMissingFiles_;
    Json converted = Json::array();
    for (const QString& s : convertedSources_)
        converted.push_back(s.toStdString());
    d["convertedSources"] = converted;
    return d;
}

void LiveComposerState::setError(const std::optional<QString>& text) {
    error_ = text;
    Q_EMIT changed();
}

void LiveComposerState::notice(const QString& text) {
    if (ProviderScope* s = scope())
        s->read(feedbackProvider).show(text);
}

// ---- Autosave ----

void LiveComposerState::schedule() {
    // Writing during restore could replace the stored draft with the seeded fields. A composer
    // that does not own the draft must not write either, as it would overwrite the other
    // composer's text.
    if (restoring_ || freshForward() || !started_ || !ownsDraft_)
        return;
    // Starting a running timer restarts it, so the write comes autosaveMs after the last edit and
    // not once per keystroke.
    autosaveTimer_.start();
}

QCoro::Task<void> LiveComposerState::writesIdle() const { return writes_->idle(); }

// ---- Submit ----

QCoro::Task<void> LiveComposerState::submit(bool send) {
    // working_ is also set by the attachment hooks, so a submit is ignored while they report work,
    // as well as during another submit.
    if (working_ || restoring_ || unusable_)
        co_return;
    QPointer<LiveComposerState> self(this);
    // Shared copies, because the wait for writes and the release of the claim at the end must
    // still run when the composer has been destroyed meanwhile.
    std::shared_ptr<mail::SendClaim> sendClaim = sendClaim_;
    std::shared_ptr<mail::DeviceWriteChain> writes = writes_;
    working_ = true;
    error_.reset();
    Q_EMIT changed();
    try {
        assertOrigin();
        // Sending with a send already pending resumes that one and skips the checks below, which
        // are for new content. Saving takes the other branch even then.
        if (send && pending()) {
            co_await resume();
        } else {
            if (!limitMessage().isEmpty())
                throw ApiFailure(limitMessage(), 0);
            if (remainingSourceFiles() > 0 && !acceptMissingFiles_)
                throw ApiFailure(sourceFilesText, 0);
            const QStringList to = mail::mailRecipients(to_);
            // Only a send needs a recipient, and it must be in To: addresses in Cc or Bcc alone do
            // not count. A draft may be saved without any.
            if (send && to.isEmpty())
                throw ApiFailure(addRecipientText, 0);
            // Saving a draft is held to this check too, so one malformed address in any of the
            // three fields stops both actions, and the message names it.
            for (const QStringList& list : {to, mail::mailRecipients(cc_), mail::mailRecipients(bcc_)})
                for (const QString& address : list)
                    if (!mail::isMailRecipient(address))
                        throw ApiFailure(invalidAddressText + address, 0);
            if (!attachments_.empty() && !pending())
                co_await refreshAttachments();
            if (send)
                co_await self->send();
            else
                co_await self->saveDraft();
        }
    } catch (...) {
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    // The record's writes of this submission ran under its claim; the retrier and the sheet may
    // settle it from now on.
    co_await writes->idle();
    // Released before the check on self, so that the claim does not stay held when the composer
    // has gone.
    sendClaim->release();
    if (!self)
        co_return;
    // If the submission left a send pending, the editor stays locked and the next press of send
    // goes to resume.
    self->editor_->setReadOnly(self->pending());
    self->working_ = false;
    Q_EMIT self->changed();
}

// ---- Reopening from the address ----

namespace {
// Client, path and deferred are taken by value so that they live in the coroutine frame until the
// reply is in; the owner is only watched and may go first.
QCoro::Task<void> loadSource(QPointer<QObject> owner, std::shared_ptr<ApiClient> client, QString path,
                             JsDeferred deferred) {
    try {
        ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
        QJSEngine* engine = owner ? qjsEngine(owner.data()) : nullptr;
        // With the owner gone there is no engine to build the value in, so the promise is left
        // unsettled.
        if (!engine)
            co_return;
        const Json* message = json::member(reply.data, "message");
        // A reply without a message object resolves to null, which lets the caller tell a message
        // that was not returned from a failed request, which rejects.
        deferred.resolve(message && message->is_object() ? jsonToJs(*engine, *message) : QJSValue(QJSValue::NullValue));
    } catch (...) {
        deferred.reject(QJSValue(safeFailureText(std::current_exception())));
    }
}
} // namespace

void LiveComposeSource::refreshAll() {
    if (ProviderScope* s = AppContext::scopeOf(this))
        invalidateApiQueries(*s);
}

// Returns the promise at once and lets loadSource settle it when the reply arrives. Without a
// scope there is no client to ask, so the promise is rejected straight away.
QJSValue LiveComposeSource::message(const QString& messageId) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    ProviderScope* s = AppContext::scopeOf(this);
    if (!s) {
        deferred.reject(QJSValue(failure::genericAction));
        return deferred.promise();
    }
    const QString path = mail::mailBase(s->read(sessionProvider).state()) + QStringLiteral("?messageId=") +
                         mail::encodeComponent(messageId);
    loadSource(this, s->readShared(apiClientProvider), path, deferred);
    return deferred.promise();
}

} // namespace cr
