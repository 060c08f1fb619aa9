/*
 * Keeps one mail message in step with the router's address, the session and a cached GET, and
 * turns user actions into POSTs to the mailbox. Location, session and property changes lead to
 * rebuild, which works out the request address and watches it; replies then pass through takeReply
 * to showReply, which fills the fields the getters read. Read state chosen here is laid over the
 * reply from seen_, while star and folder changes invalidate the GET and wait for a new reply.
 * Nothing loads before componentComplete has found a scope.
 */
#include "features/emails/live_mail_reader.h"

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_external_io.h"
#include "features/emails/mail_notice.h"
#include "features/emails/mail_presentation.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

namespace cr {

namespace {

// The value travels as text inside a one-element array, because QJsonDocument expects an object or
// array at the top level; at(0) unwraps it again.
QVariant readerVariantOf(const Json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
}

// An entry without an email falls back to its name, and one with neither is skipped without a
// stray comma: an entry with email a, one with just the name B and an empty one give "a, B".
QString joinText(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_array())
        return {};
    QString out;
    for (const auto& entry : *it) {
        if (!entry.is_object())
            continue;
        QString shown = mail::text(entry.value("email", Json()));
        if (shown.isEmpty())
            shown = mail::text(entry.value("name", Json()));
        if (shown.isEmpty())
            continue;
        out += (out.isEmpty() ? QString() : QStringLiteral(", ")) + shown;
    }
    return out;
}

// The parts of one kind, each looked up in bodyValues, joined with line breaks.
QString readerBodyText(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_array())
        return {};
    const Json values = message.value("bodyValues", Json::object());
    QStringList parts;
    for (const auto& part : *it) {
        // A part without a usable id or text still adds an empty string, so its line break stays:
        // "A", a missing part and "C" give three lines, the middle one empty.
        const QString id = part.is_object() ? mail::text(part.value("partId", Json())) : QString();
        const std::string k = id.toStdString();
        // contains must come before values[k]: operator[] on a const Json is undefined for an
        // absent key.
        const Json value = values.is_object() && values.contains(k) && values[k].is_object()
                               ? values[k].value("value", Json())
                               : Json();
        parts << (value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    }
    return parts.join(QLatin1Char('\n'));
}

// Compares with the JSON literal true, so a keyword stored as 1 or "true" counts as not set.
bool keyword(const Json& message, const char* name) {
    const Json kw = message.is_object() ? message.value("keywords", Json::object()) : Json::object();
    return kw.is_object() && kw.value(name, Json(false)) == Json(true);
}

} // namespace

LiveMailReaderState::LiveMailReaderState(QObject* parent) : QObject(parent) {}

// Disconnected here, while the members still exist; the QObject base destructor would do it after
// they are gone, too late for a rebuild that reads them.
LiveMailReaderState::~LiveMailReaderState() {
    disconnect(routerConnection_);
    disconnect(sessionConnection_);
}

ProviderScope* LiveMailReaderState::scope() const {
    return scope_ ? scope_.data() : AppContext::scopeOf(this);
}

Router* LiveMailReaderState::router() const {
    ProviderScope* s = scope();
    return s ? &s->read(routerProvider) : nullptr;
}

// QML sets the properties before this call, so the setters' own rebuilds return at once and the
// first load sees the final values together. Without a scope complete_ stays false and the reader
// stays idle.
void LiveMailReaderState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    if (!scope_)
        return;
    complete_ = true;
    routerConnection_ = connect(router(), &Router::locationChanged, this, &LiveMailReaderState::rebuild);
    sessionConnection_ =
        connect(&scope_->read(sessionProvider), &SessionController::changed, this, &LiveMailReaderState::rebuild);
    rebuild();
}

// The id may have no visible effect: while the location carries a non-empty "message" key,
// currentId prefers that and rebuild arrives at the same address.
void LiveMailReaderState::setMessageId(const QString& id) {
    if (id == messageId_)
        return;
    messageId_ = id;
    Q_EMIT messageIdChanged();
    rebuild();
}

void LiveMailReaderState::setActive(bool v) {
    if (v == active_)
        return;
    active_ = v;
    Q_EMIT messageIdChanged();
    rebuild();
}

QString LiveMailReaderState::currentId() const {
    Router* r = router();
    const auto key = r ? ViewLinks::value(*r, QStringLiteral("message")) : std::nullopt;
    // An empty key counts as absent, so clearing it in the location brings messageId_ back.
    return key && !key->isEmpty() ? *key : messageId_;
}

bool LiveMailReaderState::mailWindow() const {
    Router* r = router();
    return r && ViewLinks::value(*r, QStringLiteral("mailWindow")).value_or(QString()) == QLatin1String("1");
}

void LiveMailReaderState::rebuild() {
    if (!complete_ || !scope_)
        return;
    const LiveSession& session = scope_->read(sessionProvider).state();
    const QString id = currentId();
    // The idle branch drops the subscription and the address, so no reply can reach the display
    // until a later rebuild finds everything present. message_ keeps its old content; status_
    // tells the host not to rely on it.
    if (!active_ || session.workspace.isEmpty() || session.mailbox.isEmpty() || id.isEmpty()) {
        querySub_.reset();
        address_.clear();
        status_ = QStringLiteral("loading");
        Q_EMIT changed();
        return;
    }
    base_ = mail::mailBase(session);
    const QString address =
        base_ + QStringLiteral("?messageId=") + mail::encodeComponent(id) + QStringLiteral("&conversation=true");
    // The address holds both mailbox and message id, so comparing it detects a change of either.
    // Location changes that touch neither keep the running subscription.
    if (address != address_) {
        // An empty address_ means nothing was requested just before, so there is no previous
        // message whose choices need forgetting.
        if (fresh_ && !address_.isEmpty()) {
            seen_.clear();
            autoMarked_.clear();
        }
        address_ = address;
        // Set before takeReply runs, so that the previous message is not taken for a reload of the
        // new one.
        status_ = QStringLiteral("loading");
        QPointer<LiveMailReaderState> self(this);
        querySub_ = scope_->watch(apiQueryProvider(address), [self] {
            if (self)
                self->takeReply();
        });
    }
    takeReply();
}

void LiveMailReaderState::takeReply() {
    if (!scope_ || address_.isEmpty())
        return;
    ApiQuery& q = scope_->read(apiQueryProvider(address_));
    // With status_ "data", a reload that still has data falls through and is shown again; one
    // without data returns and leaves the display alone. With any other status the reader waits
    // for loading to end, even if the query already holds data.
    if (q.loading() && (status_ != QLatin1String("data") || !q.hasData())) {
        // A reload keeps what was shown.
        if (status_ != QLatin1String("data"))
            Q_EMIT changed();
        return;
    }
    if (!q.hasData()) {
        status_ = QStringLiteral("failure");
        errorText_ = q.errorText().isEmpty() ? failure::genericAction : q.errorText();
        Q_EMIT changed();
        return;
    }
    showReply(q.data());
}

void LiveMailReaderState::showReply(const Json& data) {
    // A malformed reply becomes a failure before any display field is touched. This also keeps
    // reply_ and message_ JSON objects at all times, which the getters need, since value() throws
    // on other types.
    if (!data.is_object() || !data.contains("message") || !data["message"].is_object()) {
        status_ = QStringLiteral("failure");
        errorText_ = failure::genericAction;
        Q_EMIT changed();
        return;
    }
    reply_ = data;
    Json message = data["message"];
    const QString id = mail::text(message.value("id", Json()));

    // The first display of a message in this reader marks it read, once.
    if (!autoMarked_.contains(id)) {
        // Recorded before the unread test, so a message that was already read on first display
        // also counts as handled. If the user later marks it unread, the next reply does not mark
        // it read again.
        autoMarked_.insert(id);
        if (mail::mailIsUnread(message) && !keyword(message, "$draft")) {
            QPointer<LiveMailReaderState> self(this);
            // Deferred to the event loop because setSeen calls takeReply, which would re-enter
            // this method before the fields below are set. The captured copy still has the read
            // state as served.
            QTimer::singleShot(0, this, [self, message] {
                if (self)
                    self->setSeen(message, true, true);
            });
        }
    }
    // The choice made here outranks the reply, so a reply fetched before the POST took effect
    // cannot flip the state back. The overlay goes into the copy; reply_ stays as received.
    if (seen_.contains(id)) {
        Json kw = message.value("keywords", Json::object());
        if (!kw.is_object())
            kw = Json::object();
        kw["$seen"] = seen_.value(id);
        message["keywords"] = kw;
    }
    message_ = message;
    shownId_ = id;
    html_ = readerBodyText(message, "htmlBody");
    plain_ = readerBodyText(message, "textBody");
    status_ = QStringLiteral("data");
    errorText_.clear();
    // attachmentList reads message_, shownId_ and base_, so it has to run after they are set. The
    // comparison keeps a reload with equal attachments from rebuilding their tiles.
    QVariantList attachments = attachmentList();
    const bool others = attachments != attachments_;
    attachments_ = std::move(attachments);
    Q_EMIT changed();
    if (others)
        Q_EMIT attachmentsChanged();
}

QString LiveMailReaderState::subject() const {
    const QString s = mail::text(message_.value("subject", Json()));
    return s.isEmpty() ? QStringLiteral("(No subject)") : s;
}

QString LiveMailReaderState::fromText() const { return QStringLiteral("From: ") + joinText(message_, "from"); }
QString LiveMailReaderState::toText() const { return QStringLiteral("To: ") + joinText(message_, "to"); }

// A missing or non-string date goes to displayDate as monostate, which leaves the wording for "no
// date" to that function.
QString LiveMailReaderState::dateText() const {
    const Json at = message_.value("receivedAt", Json());
    return at.is_string() ? displayDate(QString::fromStdString(at.get<std::string>())) : displayDate(std::monostate{});
}

QVariantList LiveMailReaderState::conversation() const {
    const Json list = reply_.value("conversation", Json::array());
    QVariantList out;
    if (!list.is_array() || list.size() < 2)
        return out;
    for (const auto& entry : list) {
        if (!entry.is_object())
            continue;
        const QString subject = mail::text(entry.value("subject", Json()));
        out << QVariant(QVariantMap{{QStringLiteral("id"), mail::text(entry.value("id", Json()))},
                                    {QStringLiteral("subject"), subject.isEmpty() ? QStringLiteral("(No subject)") : subject},
                                    {QStringLiteral("preview"), mail::text(entry.value("preview", Json()))}});
    }
    return out;
}

// What is shown besides the HTML body; the card reads the body's shown text itself. The plain part
// of a mail with HTML is not shown, so it is not searched either.
QString LiveMailReaderState::highlightText() const {
    // Takes the raw subject instead of subject(), so a search does not match the placeholder "(No
    // subject)".
    const QString subject = mail::text(message_.value("subject", Json()));
    return html_.isEmpty() ? subject + QLatin1Char(' ') + plain_ : subject;
}

QVariantList LiveMailReaderState::attachmentList() const {
    QVariantList out;
    const Json list = message_.value("attachments", Json::array());
    if (!list.is_array())
        return out;
    for (const auto& a : list) {
        if (!a.is_object())
            continue;
        // The message id is part of key and path, so the same reference in two messages stays
        // distinct: reference 2 gives "m1:2" in one and "m2:2" in the other.
        out << QVariant(QVariantMap{
            {QStringLiteral("key"), shownId_ + QLatin1Char(':') + mail::text(a.value("reference", Json()))},
            {QStringLiteral("path"),
             mail::mailAttachmentPath(base_, shownId_, mail::text(a.value("blobId", Json())))},
            {QStringLiteral("attachment"), readerVariantOf(a)}});
    }
    return out;
}

bool LiveMailReaderState::attachmentsUnavailable() const {
    return message_.value("attachmentsUnavailable", Json(false)) == Json(true);
}

bool LiveMailReaderState::unread() const { return mail::mailIsUnread(message_); }
bool LiveMailReaderState::draft() const { return keyword(message_, "$draft"); }

QVariantList LiveMailReaderState::folderOptions() const {
    QVariantList out;
    const Json folders = reply_.value("folders", Json::array());
    if (!folders.is_array())
        return out;
    for (const auto& f : folders)
        if (f.is_object())
            out << QVariant(QVariantMap{{QStringLiteral("id"), mail::text(f.value("id", Json()))},
                                        {QStringLiteral("label"), mail::mailFolderPath(f, folders)}});
    return out;
}

// mailboxIds maps folder id to a flag, and an id counts when its flag is literally true: a true
// and b false give just a.
QStringList LiveMailReaderState::messageFolderIds() const {
    QStringList out;
    const Json ids = message_.value("mailboxIds", Json::object());
    if (ids.is_object())
        for (auto it = ids.begin(); it != ids.end(); ++it)
            if (it.value() == Json(true))
                out << QString::fromStdString(it.key());
    return out;
}

void LiveMailReaderState::notice(const QString& text) {
    // The mail notice: 2.5 s, replacing the one showing.
    if (ProviderScope* s = scope())
        s->read(mailNoticeProvider).show(text);
}

// Used after star and folder changes, which have no local overlay: the display follows once the
// watched query delivers a new reply.
void LiveMailReaderState::invalidateOwn() {
    if (scope_ && !address_.isEmpty())
        scope_->invalidate(apiQueryProvider(address_));
}

void LiveMailReaderState::markSeen(bool seen) {
    if (status_ == QLatin1String("data"))
        setSeen(message_, seen);
}

// The message is taken by value because the coroutine outlives the caller's argument once it
// suspends. seen_ is changed before the request, so the new state shows at once and is undone on
// failure.
QCoro::Task<void> LiveMailReaderState::setSeen(Json message, bool seen, bool automatic) {
    if (busy_ || !scope_)
        co_return; // an automatic mark that meets a busy reader is dropped for good
    QPointer<LiveMailReaderState> self(this);
    const QString id = mail::text(message.value("id", Json()));
    // An earlier choice made here outranks the message's own flag as the state to go back to.
    const bool previous = seen_.contains(id) ? seen_.value(id) : !mail::mailIsUnread(message);
    busy_ = true;
    seen_.insert(id, seen);
    // Shows the overlay and the busy state now, through showReply.
    takeReply();
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    // Compared again after the await: if the generation has moved on, the outcome belongs to an
    // earlier state of the client, so it is neither reported nor rolled back, though busy_ is
    // still released.
    const qint64 generation = client->generation();
    RequestOptions options;
    options.body = Json{{"action", "message.update"}, {"messageId", id.toStdString()}, {"seen", seen}};
    std::exception_ptr error;
    try {
        co_await client->request(QStringLiteral("POST"), base_, std::move(options));
    } catch (...) {
        error = std::current_exception();
    }
    // The reader may have been destroyed during the request, so this test comes before any member
    // is used. The client is held by the coroutine's own shared_ptr.
    if (!self)
        co_return;
    if (client->generation() == generation) {
        if (!error) {
            Q_EMIT self->messageUpdated();
            if (!automatic)
                self->notice(seen ? markedReadText : markedUnreadText);
        } else {
            // Example: an unread message marked read has previous false; when the POST fails,
            // seen_ goes back to false and the takeReply below shows it unread again.
            self->seen_.insert(id, previous);
            self->notice(safeFailureText(error));
        }
    }
    self->busy_ = false;
    self->takeReply();
    // takeReply can return without a signal, so the end of busy_ is announced separately.
    Q_EMIT self->changed();
}

void LiveMailReaderState::quickAction(const QString& label) { runQuickAction(label); }

// "Star" toggles a flag, while any other label is lower-cased and matched against the folders'
// roles: "Archive" moves the message to the first folder with role "archive". busy_ is shared with
// setSeen, so the two do not overlap.
QCoro::Task<void> LiveMailReaderState::runQuickAction(QString label) {
    if (busy_ || !scope_ || status_ != QLatin1String("data"))
        co_return;
    QPointer<LiveMailReaderState> self(this);
    const bool star = label == QLatin1String("Star");
    std::optional<QString> folderId;
    if (!star) {
        const Json folders = reply_.value("folders", Json::array());
        if (folders.is_array())
            for (const auto& f : folders)
                if (f.is_object() && mail::text(f.value("role", Json())) == label.toLower()) {
                    folderId = mail::text(f.value("id", Json()));
                    break;
                }
        // Returns before busy_ is set, so there is nothing to release.
        if (!folderId) {
            notice(folderUnavailableText);
            co_return;
        }
    }
    busy_ = true;
    Q_EMIT changed();
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const qint64 generation = client->generation();
    Json body{{"action", "message.update"}, {"messageId", shownId_.toStdString()}};
    // Sends the opposite of the displayed state: a message with $flagged true sends flagged false.
    if (star)
        body["flagged"] = !keyword(message_, "$flagged");
    if (folderId)
        body["folderId"] = folderId->toStdString();
    RequestOptions options;
    options.body = std::move(body);
    std::exception_ptr error;
    try {
        co_await client->request(QStringLiteral("POST"), base_, std::move(options));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (client->generation() == generation) {
        if (!error) {
            self->invalidateOwn();
            Q_EMIT self->messageUpdated();
            self->notice(updatedText);
        } else {
            self->notice(safeFailureText(error));
        }
    }
    self->busy_ = false;
    Q_EMIT self->changed();
}

void LiveMailReaderState::chooseFolders(const QStringList& ids) { runChooseFolders(ids); }

QCoro::Task<void> LiveMailReaderState::runChooseFolders(QStringList ids) {
    // An empty choice sends nothing, so this call cannot ask for a message to be in no folder.
    if (ids.isEmpty() || !scope_ || status_ != QLatin1String("data"))
        co_return;
    QPointer<LiveMailReaderState> self(this);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    Json list = Json::array();
    for (const QString& id : ids)
        list.push_back(id.toStdString());
    RequestOptions options;
    options.body = Json{{"action", "message.update"}, {"messageId", shownId_.toStdString()}, {"folderIds", list}};
    std::exception_ptr error;
    try {
        co_await client->request(QStringLiteral("POST"), base_, std::move(options));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (!error) {
        self->invalidateOwn();
        Q_EMIT self->messageUpdated();
    } else if (ProviderScope* s = self->scope()) {
        // The folder picker's failure goes through the short-message queue.
        feedback(*s, safeFailureText(error));
    }
}

void LiveMailReaderState::openInWindow() { runOpenInWindow(); }

QCoro::Task<void> LiveMailReaderState::runOpenInWindow() {
    if (!scope_ || shownId_.isEmpty())
        co_return;
    QPointer<LiveMailReaderState> self(this);
    const LiveSession& session = scope_->read(sessionProvider).state();
    // The link is built before the await, so the session reference is not used after the coroutine
    // resumes, when the session may have changed.
    const QString link = mail::mailWindowLink(session.workspace, session.mailbox, shownId_);
    std::exception_ptr error;
    try {
        co_await mail::openMailWindow(link);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && error)
        self->notice(safeFailureText(error));
}

// Changes the location and not messageId_; the router's locationChanged then leads to rebuild,
// which loads the chosen message.
void LiveMailReaderState::showConversationMessage(const QString& id) {
    if (Router* r = router())
        ViewLinks::update(*r, {{QStringLiteral("message"), id}});
}

void LiveMailReaderState::compose(const QString& mode) {
    if (status_ != QLatin1String("data"))
        return;
    // qjsEngine is null for an object that no QML engine knows; the host then receives an
    // undefined source. message_ carries the read state chosen here.
    QJSEngine* engine = qjsEngine(this);
    Q_EMIT composeRequested(engine ? jsonToJs(*engine, message_) : QJSValue(), mode);
}

void LiveMailReaderState::copyText(const QString& text) const { mail::copyText(text); }

} // namespace cr
