/*
 * Keeps the mail list page in step with the address, the session and the server. User actions such
 * as picking a folder or typing a search only rewrite the address; the router's signal then leads
 * to rebuild(), which derives the list query, and takeReply() moves its reply into the page buffer
 * and the folder rows. Live events, the periodic refresh and finished writes all invalidate that
 * same query, so new data comes in by one path. Coroutines copy what they need before waiting and
 * check afterwards that the page still exists; page loads and bulk runs also compare the list
 * address and the client's generation, so a late reply cannot touch another list or session.
 */
#include "features/emails/live_emails_page_state.h"

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/clock.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_presentation.h"
#include "kit/feedback.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QElapsedTimer>
#include <QGuiApplication>

namespace cr {

namespace {
// The path is worked out against all, so callers pass the primary folders and labels together, not
// just the group being drawn. An unread count that is missing or not a number shows as 0.
QVariantMap folderRow(const Json& folder, const Json& all) {
    const auto unread = folder.value("unreadEmails", Json(0));
    return {{QStringLiteral("id"), mail::text(folder.value("id", Json()))},
            {QStringLiteral("name"), mail::text(folder.value("name", Json()))},
            {QStringLiteral("role"), mail::text(folder.value("role", Json()))},
            {QStringLiteral("path"), mail::mailFolderPath(folder, all)},
            {QStringLiteral("unread"), unread.is_number() ? qint64(unread.get<double>()) : 0}};
}
} // namespace

LiveEmailsPageState::LiveEmailsPageState(QObject* parent) : QObject(parent) {
    // Single shot, so each keystroke restarts the wait and only the last text typed reaches the
    // address.
    searchTimer_.setSingleShot(true);
    searchTimer_.setInterval(searchDebounceMs);
    connect(&searchTimer_, &QTimer::timeout, this, [this] {
        // The position goes with the old search: an offset into one result list means nothing in
        // another.
        updateAddress({{QStringLiteral("search"), pendingSearch_}, {QStringLiteral("position"), std::nullopt}});
    });
    connect(&buffer_, &MailPageBuffer::stateChanged, this, &LiveEmailsPageState::bufferChanged);
    model_.setSelection(&selection_);
    // Outside a bulk action every change of the selection is drawn at once.
    connect(&selection_, &MailSelection::changed, this, [this] {
        // During a bulk action bulkWorker() spaces out the redraws itself, and bulk() draws once
        // more at the end.
        if (!bulkBusy_)
            Q_EMIT redrawn();
    });
}

LiveEmailsPageState::~LiveEmailsPageState() {
    // Nothing the page started may run after it closed.
    if (stopRefresh_)
        stopRefresh_->cancel();
    searchTimer_.stop();
    disconnect(routerConnection_);
    disconnect(sessionConnection_);
    disconnect(eventConnection_);
    // loadMore() compares this number after its wait and stays silent when it has moved on.
    ++loadGeneration_;
}

// A scope set on the object wins over the one found through the context. Either may be missing, so
// callers test for null.
ProviderScope* LiveEmailsPageState::scope() const {
    return scope_ ? scope_.data() : AppContext::scopeOf(this);
}

Router* LiveEmailsPageState::router() const {
    ProviderScope* s = scope();
    return s ? &s->read(routerProvider) : nullptr;
}

void LiveEmailsPageState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    // Without a scope the page stays inert: complete_ remains false and rebuild() returns at once.
    if (!scope_)
        return;
    complete_ = true;
    routerConnection_ = connect(router(), &Router::locationChanged, this, [this] {
        Q_EMIT addressChanged();
        rebuild();
    });
    sessionConnection_ = connect(&scope_->read(sessionProvider), &SessionController::changed, this,
                                 &LiveEmailsPageState::rebuild);
    stopRefresh_ = newCancellation();
    // Not awaited: the loop runs on its own until the token is cancelled in the destructor.
    refreshLoop(stopRefresh_);
    // The connections above report later changes only, so the first state is built by hand.
    rebuild();
}

// The token is taken by value and the clock is held by shared pointer, so both outlive the page
// while the loop sleeps. The address is read after each sleep, so a folder change in between
// refreshes the folder now shown.
QCoro::Task<void> LiveEmailsPageState::refreshLoop(std::shared_ptr<CancellationToken> stop) {
    QPointer<LiveEmailsPageState> self(this);
    std::shared_ptr<Clock> clock = scope_->readShared(clockProvider);
    while (!stop->isCancelled()) {
        co_await clock->sleep(refreshPeriod, stop);
        // The page may have closed during the sleep; nothing of it may be touched before this
        // test.
        if (stop->isCancelled() || !self)
            co_return;
        if (self->listAddress_ && self->scope())
            self->scope()->invalidate(apiQueryProvider(*self->listAddress_));
    }
}

// A parameter that is absent and one that is empty both come back as an empty string. split() does
// its own lookup because it keeps the two apart.
QString LiveEmailsPageState::query(const QString& key) const {
    Router* r = router();
    return r ? ViewLinks::value(*r, key).value_or(QString()) : QString();
}

QString LiveEmailsPageState::mailboxAddress() const {
    ProviderScope* s = scope();
    return s ? s->read(sessionProvider).state().mailboxAddress() : QString();
}

QString LiveEmailsPageState::messageId() const { return query(QStringLiteral("message")); }
QString LiveEmailsPageState::search() const { return query(QStringLiteral("search")); }
bool LiveEmailsPageState::singleLayout() const { return query(QStringLiteral("layout")) == QLatin1String("single"); }
bool LiveEmailsPageState::mailWindow() const { return query(QStringLiteral("mailWindow")) == QLatin1String("1"); }

QVariant LiveEmailsPageState::split() const {
    Router* r = router();
    const auto v = r ? ViewLinks::value(*r, QStringLiteral("split")) : std::nullopt;
    return v ? QVariant(*v) : QVariant();
}

bool LiveEmailsPageState::backToNewest() const {
    Router* r = router();
    return r && mail::positionOf(r->parsedLocation().query) > 0;
}

// Safe to call repeatedly: the list and the event stream are set up again only when their own
// address differs from the one in use. The tail runs each time, because the current folder can
// change with the address even when no new reply came.
void LiveEmailsPageState::rebuild() {
    if (!complete_ || !scope_)
        return;
    const LiveSession& session = scope_->read(sessionProvider).state();
    QString status = QStringLiteral("ready");
    sessionText_.clear();
    // The order matters. A missing workspace is reported before loading, and loading before a
    // missing mailbox, so a session still being read is not announced as having no mailbox.
    if (session.workspace.isEmpty()) {
        status = QStringLiteral("noWorkspace");
        sessionText_ = noWorkspaceText;
    } else if (session.loading) {
        status = QStringLiteral("loadingSession");
    } else if (session.mailbox.isEmpty()) {
        status = QStringLiteral("noMailbox");
        sessionText_ = session.error.value_or(noMailboxText);
    }
    sessionStatus_ = status;
    if (status != QLatin1String("ready")) {
        const bool had = listAddress_.has_value();
        // Forgetting both addresses makes the next ready session count as a change, so the list
        // and the events are subscribed again even for the same mailbox.
        listAddress_.reset();
        querySub_.reset();
        eventSub_.reset();
        disconnect(eventConnection_);
        eventPath_.clear();
        if (had)
            Q_EMIT listAddressChanged();
        Q_EMIT changed();
        return;
    }
    mailBase_ = mail::mailBase(session);
    const auto& location = router()->parsedLocation();
    const QString address = mail::listAddress(mailBase_, location.query);

    // The folder decides whether rows show recipients.
    if (address != listAddress_) {
        listAddress_ = address;
        // Selected ids belong to the list being left, so they go before the buffer is pointed at
        // the new one.
        selection_.clear();
        buffer_.configure(address, mail::positionOf(location.query));
        // Lets takeReply() seed the buffer for this address even if the query object was taken in
        // before.
        seededQuery_ = nullptr;
        reply_.reset();
        listStatus_ = QStringLiteral("loading");
        errorText_.clear();
        QPointer<LiveEmailsPageState> self(this);
        querySub_ = scope_->watch(apiQueryProvider(address), [self] {
            if (self)
                self->takeReply();
        });
        Q_EMIT listAddressChanged();
    }
    const QString eventPath = mailBase_ + QStringLiteral("/events");
    if (eventPath != eventPath_) {
        eventPath_ = eventPath;
        QPointer<LiveEmailsPageState> self(this);
        auto attach = [self, eventPath] {
            // A callback left from an earlier mailbox finds a different eventPath_ and does
            // nothing.
            if (!self || !self->scope_ || self->eventPath_ != eventPath)
                return;
            // attach can run again for the same path; without this, one event would invalidate the
            // list several times.
            disconnect(self->eventConnection_);
            EventStream& stream = self->scope_->read(eventStreamProvider(eventPath));
            self->eventConnection_ = connect(&stream, &EventStream::eventArrived, self.data(),
                                             [self](const ServerEvent& event) {
                                                 if (self && event.event == QLatin1String("changed") &&
                                                     self->listAddress_)
                                                     self->scope_->invalidate(apiQueryProvider(*self->listAddress_));
                                             });
        };
        eventSub_ = scope_->watch(eventStreamProvider(eventPath), attach);
        // Connects to the present stream now; the watch calls attach again when its provider
        // changes.
        attach();
    }
    takeReply();
    updateFolders();
    Q_EMIT changed();
}

// Moves the current query's state into the page. It is called by the query's watch and by
// rebuild(), so it must cope with being run when nothing new has arrived.
void LiveEmailsPageState::takeReply() {
    if (!scope_ || !listAddress_)
        return;
    const void* client = scope_->readShared(apiClientProvider).get();
    // Only the identity of the client is compared; the pointer is never followed. A different
    // client means the reply held here came from another one, so it is dropped and the list shows
    // as loading.
    if (client != client_) {
        client_ = client;
        reply_.reset();
        listStatus_ = QStringLiteral("loading");
    }
    ApiQuery& q = scope_->read(apiQueryProvider(*listAddress_));
    if (q.loading()) {
        // A refresh keeps what was shown.
        Q_EMIT changed();
        return;
    }
    // Each query object is seeded once. rebuild() comes here on any address change, such as
    // opening a message, and seeding again from the same reply would start the buffer over from
    // its first page.
    if (seededQuery_.data() == &q)
        return;
    seededQuery_ = &q;
    // On failure reply_ is left alone, so the folders of the last good reply stay in place.
    if (!q.hasData()) {
        listStatus_ = QStringLiteral("failure");
        errorText_ = q.errorText();
        if (errorText_.isEmpty())
            errorText_ = failure::genericAction;
    } else {
        // Shared and const, so the buffer and reply_ can hold one page without a copy each.
        auto page = std::make_shared<const Json>(q.data());
        try {
            buffer_.seed(page);
            // Must follow the seed, since it compares the selection with what the buffer now
            // holds. If the seed throws, the selection is left as it was.
            pruneSelection();
            reply_ = page;
            listStatus_ = QStringLiteral("data");
            errorText_.clear();
        } catch (const std::exception&) {
            // A reply without its list: shown as a failure that a refresh may mend.
            listStatus_ = QStringLiteral("failure");
            errorText_ = unreadableListText;
            // The reply is kept although its list was unreadable, so updateFolders() can still
            // draw from it.
            reply_ = page;
        }
        updateFolders();
    }
    Q_EMIT changed();
    Q_EMIT bufferChanged();
}

// Rebuilds the folder rows from the last reply and finds the folder the address names. Primary
// folders come before labels in all, and the first match wins, so a primary folder is preferred
// over a label with the same role.
void LiveEmailsPageState::updateFolders() {
    const Json reply = reply_ ? *reply_ : Json();
    const auto groups = mail::groupFolders(reply);
    Json all = Json::array();
    for (const auto& f : groups.primary)
        all.push_back(f);
    for (const auto& f : groups.labels)
        all.push_back(f);
    shown_ = groups.shown;
    primary_ = groups.primary;
    labels_ = groups.labels;
    primaryIds_ = groups.primaryIds;
    primaryFolders_.clear();
    labelFolders_.clear();
    for (const auto& f : primary_)
        primaryFolders_ << folderRow(f, all);
    for (const auto& f : labels_)
        labelFolders_ << folderRow(f, all);

    const QString folderId = query(QStringLiteral("folderId"));
    // With neither folderId nor folder in the address, the inbox is meant.
    const QString role = query(QStringLiteral("folder")).isEmpty() ? QStringLiteral("inbox") : query(QStringLiteral("folder"));
    currentFolderId_.clear();
    currentFolderName_ = QStringLiteral("Inbox");
    QString currentRole;
    for (const auto& f : all) {
        // A folderId in the address overrides the role. For example, folder=sent alone matches the
        // first folder whose role is sent, while folderId=f7 matches by id and ignores the role.
        const bool match = folderId.isEmpty() ? mail::text(f.value("role", Json())) == role
                                              : mail::text(f.value("id", Json())) == folderId;
        if (match) {
            currentFolderId_ = mail::text(f.value("id", Json()));
            const QString name = mail::text(f.value("name", Json()));
            if (!name.isEmpty())
                currentFolderName_ = name;
            currentRole = mail::text(f.value("role", Json()));
            break;
        }
    }
    // With no folderId the address alone decides, so a sent list shows recipients even before any
    // folders have arrived. With a folderId the role is known only once the folder is found in the
    // reply.
    const bool sent = folderId.isEmpty() ? role == QLatin1String("sent") : currentRole == QLatin1String("sent");
    model_.setPresentation(sent, mailBase_);
    Q_EMIT foldersChanged();
}

// The collapse is remembered together with the mailbox it was made in, so another mailbox opens
// with its labels shown.
bool LiveEmailsPageState::labelsCollapsed() const {
    return collapsedLabelsBase_ && *collapsedLabelsBase_ == mailBase_;
}

// When the address names no folder by id, the id the server reported with the list is used, so the
// picker can still mark the current folder.
QString LiveEmailsPageState::pickerFolderId() const {
    const QString key = query(QStringLiteral("folderId"));
    if (!key.isEmpty())
        return key;
    return reply_ && reply_->is_object() ? mail::text(reply_->value("folderId", Json())) : QString();
}

QVariantList LiveEmailsPageState::pickerFolders() const {
    return primaryFolders_ + labelFolders_;
}

// Turns the rows made by folderRow() back into folder records, which is why unread becomes
// unreadEmails again, and hands them to the shared picker logic. The result is plain maps for QML.
QVariantList LiveEmailsPageState::folderPickerRows(const QVariantList& folders, const QStringList& primaryIds,
                                                   const QString& query, bool labelsOpen) const {
    Json list = Json::array();
    for (const auto& v : folders) {
        const QVariantMap m = v.toMap();
        list.push_back({{"id", m.value(QStringLiteral("id")).toString().toStdString()},
                        {"name", m.value(QStringLiteral("name")).toString().toStdString()},
                        {"unreadEmails", m.value(QStringLiteral("unread")).toLongLong()}});
    }
    QVariantList out;
    for (const auto& row : mail::folderPickerRows(list, primaryIds, query, labelsOpen))
        out << QVariant(QVariantMap{{QStringLiteral("kind"), mail::text(row["kind"])},
                                    {QStringLiteral("id"), mail::text(row.value("id", Json()))},
                                    {QStringLiteral("text"), mail::text(row.value("text", Json()))},
                                    {QStringLiteral("detail"), mail::text(row.value("detail", Json()))},
                                    {QStringLiteral("open"), row.value("open", false)}});
    return out;
}

// The first number counts the loaded messages, not a position: 50 loaded from a folder of 320
// reads "50 of 320 messages", even when the list starts further down.
QString LiveEmailsPageState::footerText() const {
    return QString::number(buffer_.messages().size()) + QStringLiteral(" of ") + QString::number(buffer_.total()) +
           QStringLiteral(" messages");
}

// Retry makes sense only while a further page exists. Once the buffer is exhausted or its next
// position has reached the total, only a refresh can bring anything new.
QString LiveEmailsPageState::loadFailedAction() const {
    return buffer_.exhausted() || buffer_.nextPosition() >= buffer_.total() ? QStringLiteral("Refresh")
                                                                             : QStringLiteral("Retry");
}

// A change with no value takes the parameter out of the address. Nothing else is updated here; the
// page follows when the router reports the new location.
void LiveEmailsPageState::updateAddress(const QList<QPair<QString, std::optional<QString>>>& changes) {
    if (Router* r = router())
        ViewLinks::update(*r, changes);
}

void LiveEmailsPageState::selectFolder(const QString& folderId) {
    updateAddress({{QStringLiteral("folderId"), folderId},
                   {QStringLiteral("folder"), std::nullopt},
                   {QStringLiteral("message"), std::nullopt},
                   {QStringLiteral("position"), std::nullopt},
                   {QStringLiteral("search"), std::nullopt}});
}

// Unlike selectFolder(), this leaves the search in place, so the same search is applied to the
// picked folder.
void LiveEmailsPageState::pickFolder(const QString& folderId) {
    updateAddress({{QStringLiteral("folderId"), folderId},
                   {QStringLiteral("folder"), std::nullopt},
                   {QStringLiteral("message"), std::nullopt},
                   {QStringLiteral("position"), std::nullopt}});
}

void LiveEmailsPageState::toggleLabels() {
    if (labelsCollapsed())
        collapsedLabelsBase_.reset();
    else
        collapsedLabelsBase_ = mailBase_;
    Q_EMIT foldersChanged();
}

void LiveEmailsPageState::toggleLayout() {
    updateAddress({{QStringLiteral("layout"), singleLayout() ? QStringLiteral("split") : QStringLiteral("single")},
                   {QStringLiteral("message"), std::nullopt}});
}

// The address changes only after the typing has paused for the timer's interval.
void LiveEmailsPageState::setSearchText(const QString& text) {
    pendingSearch_ = text;
    searchTimer_.start();
}

void LiveEmailsPageState::refreshList() {
    if (listAddress_ && scope_)
        scope_->invalidate(apiQueryProvider(*listAddress_));
}

// Branches on the label that loadFailedAction() returns, so the button does what it says; the word
// here and the word there must stay the same.
void LiveEmailsPageState::footerAction() {
    if (loadFailedAction() == QLatin1String("Refresh")) {
        refreshList();
        return;
    }
    buffer_.clearError();
    loadMore();
}

void LiveEmailsPageState::showNewest() {
    updateAddress({{QStringLiteral("position"), std::nullopt}});
}

// Activating the workspace that is already current makes the session look up its mailboxes again.
void LiveEmailsPageState::refreshMailboxes() {
    if (!scope_)
        return;
    auto& controller = scope_->read(sessionProvider);
    controller.activate(controller.state().workspace);
}

// An empty id closes the open message by removing it from the address.
void LiveEmailsPageState::setMessage(const QString& id) {
    updateAddress({{QStringLiteral("message"), id.isEmpty() ? std::nullopt : std::optional<QString>(id)}});
}

void LiveEmailsPageState::setSplit(const QString& split) {
    updateAddress({{QStringLiteral("split"), split.isEmpty() ? std::nullopt : std::optional<QString>(split)}});
}

// May be called for every scroll step; loadMore() turns away the calls that come while the buffer
// cannot load.
void LiveEmailsPageState::loadNearBottom(double remaining) {
    if (remaining < loadAheadPixels)
        loadMore();
}

// Fetches the page after the last loaded one. It needs a list that has been seeded: while the
// status is loading or failure there is nothing to append to.
QCoro::Task<void> LiveEmailsPageState::loadMore() {
    if (!scope_ || !listAddress_ || listStatus_ != QLatin1String("data"))
        co_return;
    const QString address = *listAddress_;
    if (buffer_.listAddress() != address || !buffer_.canLoadMore())
        co_return;
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const qint64 sessionGeneration = client->generation();
    const qint64 mine = loadGeneration_;
    QPointer<LiveEmailsPageState> self(this);
    MailPageBuffer::Fetch fetch = [client, address, sessionGeneration, self](int position) -> QCoro::Task<Json> {
        urlform::Location at = urlform::parseLocation(address);
        // Only the position is replaced, so the page is asked for with the same folder and search
        // as the list it extends.
        urlform::setQueryValue(at.query, QStringLiteral("position"), QString::number(position));
        if (self)
            ++self->pageFetches_;
        ApiReply reply = co_await client->request(QStringLiteral("GET"), urlform::formatLocation(at));
        // A reply that crossed a session change is turned into an error here, before the buffer
        // can append it.
        if (client->generation() != sessionGeneration)
            throw MailPageBuffer::StateError("Mail session changed");
        if (!reply.data.is_object())
            throw MailPageBuffer::StateError("Mail page is not a map");
        co_return reply.data;
    };
    co_await buffer_.loadMore(fetch);
    // The pointer is tested first because the remaining tests read members. pageLoaded is sent
    // only if the list that asked is still the one shown.
    if (!self || self->loadGeneration_ != mine || self->listAddress_ != address ||
        client->generation() != sessionGeneration)
        co_return;
    Q_EMIT self->pageLoaded();
}

} // namespace cr

namespace cr {

namespace {
// The modifier keys of a gesture: those the row recorded, else the keyboard's now.
Qt::KeyboardModifiers modifiersOf(int recorded) {
    // A recorded 0 is a real answer, no keys held; only a negative number falls back to the
    // keyboard.
    return recorded < 0 ? QGuiApplication::queryKeyboardModifiers() : Qt::KeyboardModifiers(recorded);
}
// On macOS Qt reports Command as Control and the Control key as Meta, so accepting both covers
// either key there.
bool ctrlHeld(Qt::KeyboardModifiers m) {
    return m & (Qt::ControlModifier | Qt::MetaModifier);
}
// Keeps a missing option apart from one set to false, so callers can fall back to the modifier
// keys only when nothing was given.
std::optional<bool> optionalBool(const QVariantMap& options, const char* key) {
    const QVariant v = options.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

// One bulk action's shared record: the workers take ids from it in turn.
struct BulkRun {
    QPointer<LiveEmailsPageState> page;
    QString key;
    // The list the action began on. Workers stop taking ids once the page shows another.
    QString address;
    QString base;
    QStringList ids;
    std::shared_ptr<ApiClient> client;
    qint64 generation = 0;
    QString target;
    int updated = 0;
    // Index of the next id to hand out. A worker reads and advances it without waiting in between,
    // so no id is taken twice.
    int next = 0;
    // Once set, no worker starts another id; requests already under way still finish and are
    // counted.
    std::exception_ptr failure;
    QElapsedTimer sinceRedraw;
};
} // namespace

MailNotice* LiveEmailsPageState::notice() const {
    ProviderScope* s = scope();
    return s ? &s->read(mailNoticeProvider) : nullptr;
}

void LiveEmailsPageState::showNotice(const QString& text) {
    if (MailNotice* n = notice())
        n->show(text);
}

// Only a real boolean true counts; a string or the number 1 does not.
bool LiveEmailsPageState::canArrangeFolders() const {
    return reply_ && reply_->is_object() && reply_->value("canArrangeFolders", Json(false)) == Json(true);
}

// The archive and trash keys are also the folder roles that bulkTarget() searches for, so they
// cannot be renamed freely.
QList<QPair<QString, QString>> LiveEmailsPageState::bulkActionList() {
    return {{QStringLiteral("read"), QStringLiteral("Mark read")},
            {QStringLiteral("unread"), QStringLiteral("Mark unread")},
            {QStringLiteral("star"), QStringLiteral("Star")},
            {QStringLiteral("archive"), QStringLiteral("Archive")},
            {QStringLiteral("trash"), QStringLiteral("Move to Trash")}};
}

QVariantList LiveEmailsPageState::bulkActions() const {
    QVariantList out;
    for (const auto& [key, label] : bulkActionList())
        out << QVariant(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("label"), label}});
    return out;
}

// Builds one message's update. The key unread gives seen=false and star gives flagged=true;
// archive and trash set no flag and act through the folder id alone.
Json LiveEmailsPageState::bulkBody(const QString& key, const QString& messageId, const QString& targetFolderId) {
    Json body = Json::object();
    body["action"] = "message.update";
    body["messageId"] = messageId.toStdString();
    if (key == QLatin1String("read") || key == QLatin1String("unread"))
        body["seen"] = key == QLatin1String("read");
    else if (key == QLatin1String("star"))
        body["flagged"] = true;
    if (!targetFolderId.isEmpty())
        body["folderId"] = targetFolderId.toStdString();
    return body;
}

// Finds the folder whose role equals the key. An empty result is normal for read, unread and star,
// where the message stays in its folder; for archive and trash bulk() refuses to start.
QString LiveEmailsPageState::bulkTarget(const Json& reply, const QString& key) {
    if (!reply.is_object() || !reply.contains("folders") || !reply["folders"].is_array())
        return {};
    for (const auto& f : reply["folders"])
        if (f.is_object() && f.value("role", Json()).is_string() && mail::text(f["role"]) == key)
            return mail::text(f.value("id", Json()));
    return {};
}

// Announces changes that were made quietly: the selection's listeners first, then the rows.
void LiveEmailsPageState::redraw() {
    selection_.notify();
    Q_EMIT redrawn();
}

// Returns whether anything was dropped, and leaves the drawing to the caller. With 50 messages
// loaded of 120 nothing is removed; with all 120 loaded from position 0, an id that is not in the
// buffer has left the folder.
bool LiveEmailsPageState::pruneSelection(MailSelection& selection, const MailPageBuffer& buffer) {
    // A refresh keeps the selection: a message that is not loaded may still be in the folder (a
    // reset drops the later pages). Only a list that holds the whole folder tells which left it.
    const bool whole = buffer.basePosition() == 0 && int(buffer.messages().size()) >= buffer.total() &&
                       buffer.nextPosition() >= buffer.total();
    if (!whole)
        return false;
    bool dropped = false;
    // Walks a copy, since removeQuietly() changes the selection's own list.
    for (const QString& id : QStringList(selection.ids()))
        if (!buffer.contains(id)) {
            selection.removeQuietly(id);
            dropped = true;
        }
    // The anchor is checked on its own because it can be a message that is not selected, as
    // applySelect() sets it for the open one.
    if (selection.anchorId() && !buffer.contains(*selection.anchorId())) {
        selection.setAnchor(std::nullopt);
        dropped = true;
    }
    return dropped;
}

void LiveEmailsPageState::pruneSelection() {
    // During a bulk action the pruning still happens, but drawing is left to the run.
    if (pruneSelection(selection_, buffer_) && !bulkBusy_)
        redraw();
}

// Static and given all its inputs, so the gesture rules do not depend on a live page. The braces
// passed to select() hold, in order, the checked state, range and additive.
void LiveEmailsPageState::applySelect(MailSelection& selection, const QStringList& list, const QString& openId,
                                      const QString& id, const QVariantMap& options, Qt::KeyboardModifiers mods) {
    const bool checkbox = options.value(QStringLiteral("checkbox")).toBool();
    const std::optional<bool> additive = optionalBool(options, "additive");
    // The open message counts as the starting point of a first gesture. With B open, a Shift click
    // on D can extend from B, and a Ctrl click on D selects B as well as D. A checkbox names its
    // own row only, so it skips this.
    if (!checkbox && selection.isEmpty() && !openId.isEmpty() && list.contains(openId)) {
        selection.setAnchor(openId);
        if (additive.value_or(ctrlHeld(mods)))
            selection.select(openId, list, {true, false, true});
    }
    // Options given by the caller win over the modifier keys. A checkbox is additive by default,
    // so ticking one row keeps the others.
    selection.select(id, list,
                     {optionalBool(options, "checked"), optionalBool(options, "range").value_or(bool(mods & Qt::ShiftModifier)),
                      additive.value_or(checkbox || ctrlHeld(mods))});
}

// Returns true when the tap should open the message, and false when it was used up by the
// selection. Once something is selected, a plain tap acts like the row's checkbox instead of
// opening.
bool LiveEmailsPageState::applyTap(MailSelection& selection, const QStringList& list, const QString& openId,
                                   const QString& id, Qt::KeyboardModifiers mods) {
    const bool shift = mods & Qt::ShiftModifier, ctrl = ctrlHeld(mods);
    if (!shift && !ctrl) {
        if (selection.isEmpty())
            return true;
        applySelect(selection, list, openId, id,
                    {{QStringLiteral("checkbox"), true}, {QStringLiteral("range"), false}, {QStringLiteral("additive"), true}}, mods);
        return false;
    }
    applySelect(selection, list, openId, id,
                {{QStringLiteral("checkbox"), false}, {QStringLiteral("range"), shift}, {QStringLiteral("additive"), ctrl}}, mods);
    return false;
}

void LiveEmailsPageState::select(const QString& id, const QVariantMap& options, int modifiers) {
    applySelect(selection_, buffer_.ids(), messageId(), id, options, modifiersOf(modifiers));
}

bool LiveEmailsPageState::tap(const QString& id, int modifiers) {
    const Qt::KeyboardModifiers mods = modifiersOf(modifiers);
    // A plain tap with nothing selected only opens the message: the list of every loaded id (made
    // anew for each call) is not needed for it.
    if (!(mods & Qt::ShiftModifier) && !ctrlHeld(mods) && selection_.isEmpty())
        return true;
    return applyTap(selection_, buffer_.ids(), messageId(), id, mods);
}

void LiveEmailsPageState::check(const QString& id, bool checked, int modifiers) {
    if (bulkBusy_)
        return;
    select(id, {{QStringLiteral("checkbox"), true}, {QStringLiteral("checked"), checked}}, modifiers);
}

// A row outside the selection becomes the selection, so the menu acts on the row under it. A row
// already selected leaves the whole selection for the menu to act on.
void LiveEmailsPageState::prepareMenu(const QString& id) {
    // Not a range: the list of loaded ids is not looked at.
    if (!selection_.contains(id))
        selection_.select(id, {}, {true, false, false});
}

// fromId is used only when there is no loaded anchor. Later calls of the same gesture keep that
// anchor, so the range grows or shrinks with toId.
void LiveEmailsPageState::extendSelection(const QString& fromId, const QString& toId) {
    if (bulkBusy_ || !buffer_.contains(toId))
        return;
    if (!selection_.anchorId() || !buffer_.contains(*selection_.anchorId()))
        selection_.select(fromId, {}, {true, false, false});
    selection_.select(toId, buffer_.ids(), {true, true, false});
}

// Covers the loaded messages only, not those of the folder that are still to be fetched.
void LiveEmailsPageState::selectAll() {
    if (!bulkBusy_)
        selection_.addAll(buffer_.ids());
}

void LiveEmailsPageState::clearSelection() {
    if (!bulkBusy_)
        selection_.clear();
}

namespace {
// Takes ids until none are left or the run has to stop. Exceptions are stored and not thrown, so
// bulk() can await every worker in turn.
QCoro::Task<void> bulkWorker(std::shared_ptr<BulkRun> run) {
    const auto goOn = [&run] {
        return run->next < run->ids.size() && !run->failure && run->page &&
               run->client->generation() == run->generation && run->page->listAddress() == run->address;
    };
    while (goOn()) {
        const QString id = run->ids[run->next++];
        RequestOptions options;
        options.body = LiveEmailsPageState::bulkBody(run->key, id, run->target);
        try {
            co_await run->client->request(QStringLiteral("POST"), run->base, options);
        } catch (...) {
            run->failure = std::current_exception();
            co_return;
        }
        // Counted before the page is looked at: the server has made the change even if the user
        // has moved to another list.
        ++run->updated;
        // Tested again because the request was a wait. Finished ids leave the selection one by
        // one, so after a failure those not updated remain selected.
        if (run->page && run->client->generation() == run->generation && run->page->listAddress() == run->address) {
            run->page->selection()->removeQuietly(id);
            if (run->sinceRedraw.elapsed() >= LiveEmailsPageState::redrawEveryMs) {
                run->sinceRedraw.restart();
                run->page->redraw();
            }
        }
    }
}
} // namespace

// Applies one action to all selected messages through a few parallel workers. The key is taken by
// value because the coroutine outlives the call.
QCoro::Task<void> LiveEmailsPageState::bulk(QString key) {
    if (bulkBusy_ || selection_.isEmpty() || !scope_ || !listAddress_)
        co_return;
    auto run = std::make_shared<BulkRun>();
    run->page = this;
    run->key = key;
    run->address = *listAddress_;
    run->base = mailBase_;
    // A copy of the ids, fixed at the start, since the workers shrink the selection as they go.
    run->ids = selection_.ids();
    run->client = scope_->readShared(apiClientProvider);
    run->generation = run->client->generation();
    run->target = reply_ ? bulkTarget(*reply_, key) : QString();
    // Refused before bulkBusy_ is set, so this early return has nothing to undo.
    if ((key == QLatin1String("archive") || key == QLatin1String("trash")) && run->target.isEmpty()) {
        showNotice(folderUnavailableText);
        co_return;
    }
    // Set before the workers start: it blocks a second run and keeps check(), selectAll() and
    // clearSelection() from changing the selection.
    bulkBusy_ = true;
    redraw();
    run->sinceRedraw.start();
    std::vector<QCoro::Task<void>> workers;
    // Two selected messages start at most two workers, and a large selection never starts more
    // than bulkWorkers.
    const int count = std::clamp(int(run->ids.size()), 1, bulkWorkers);
    for (int i = 0; i < count; ++i)
        workers.push_back(bulkWorker(run));
    // The workers have been running since they were created; this only waits for all of them to
    // end.
    for (auto& worker : workers)
        co_await worker;
    // From here on the page is reached through the guarded pointer, as it may have closed during
    // the wait.
    LiveEmailsPageState* self = run->page.data();
    if (!self)
        co_return;
    // After a session change neither the notice nor the refresh belongs to the present account,
    // but the busy flag below is still released.
    const bool sameSession = run->client->generation() == run->generation;
    if (sameSession) {
        self->showNotice(run->failure ? QString::number(run->updated) + QStringLiteral(" updated. ") +
                                            safeFailureText(run->failure)
                                      : QString::number(run->updated) + QStringLiteral(" messages updated"));
        // Refreshes the list the action began on, which may no longer be the one shown.
        if (self->scope_)
            self->scope_->invalidate(apiQueryProvider(run->address));
    }
    self->bulkBusy_ = false;
    self->redraw();
}

// Flips the star of one loaded message. The row itself is not altered here; the new star appears
// when the refreshed list comes in.
QCoro::Task<void> LiveEmailsPageState::star(QString id) {
    const int at = buffer_.indexOf(id);
    if (!scope_ || at < 0 || !listAddress_)
        co_return;
    // A reference into the buffer, which may change while the request runs, so it is read only
    // before the wait.
    const MailRow& row = buffer_.messages()[size_t(at)];
    Json body = Json::object();
    body["action"] = "message.update";
    body["messageId"] = row.rawId();
    body["flagged"] = !row.flagged();
    RequestOptions options;
    options.body = body;
    const QString address = *listAddress_;
    const QString base = mailBase_;
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    QPointer<ProviderScope> scope = scope_;
    QPointer<LiveEmailsPageState> self(this);
    try {
        co_await client->request(QStringLiteral("POST"), base, options);
    } catch (...) {
        const QString text = safeFailureText(std::current_exception());
        if (self && scope)
            feedback(*scope, text);
    }
    // Reached after success and failure alike, so the row ends up showing what the server holds.
    if (self && scope)
        scope->invalidate(apiQueryProvider(address));
}

// A snapshot for the folder manager: later replies do not change it. Without a usable reply the
// layout is null and arranging is off.
MailFolderManagerStart LiveEmailsPageState::folderManagerStart() const {
    MailFolderManagerStart start;
    start.base = mailBase_;
    start.canArrange = canArrangeFolders();
    start.folders = shown_;
    start.folderLayout = reply_ && reply_->is_object() ? reply_->value("folderLayout", Json()) : Json();
    return start;
}

} // namespace cr
