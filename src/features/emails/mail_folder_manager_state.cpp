/*
 * Keeps an editable copy of a mailbox's folder order and primary set beside a last-saved baseline,
 * and posts changes to the server. start fills both from the page's reply; edits change only the
 * copy, and layoutDirty compares the two. create, save and resetLayout are coroutines that set
 * saving_, wait on the shared send, and touch the object afterwards only if it still exists. While
 * saving_ is set, layout edits and dismissal are refused.
 */
#include "features/emails/mail_folder_manager_state.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_presentation.h"
#include "navigation/app_context.h"

#include <QUuid>

namespace cr {

namespace {
// Ids become text here, so orders can be compared whether an id came as a string or a number.
QStringList idTexts(const nlohmann::ordered_json& folders) {
    QStringList out;
    for (const auto& f : folders)
        out << mail::text(f.value("id", nlohmann::ordered_json()));
    return out;
}
} // namespace

MailFolderManagerState::MailFolderManagerState(QObject* parent) : QObject(parent) {}

// A scope set by setScope or componentComplete wins; otherwise it is looked up on each call.
ProviderScope* MailFolderManagerState::scope() const {
    return scope_ ? scope_.data() : AppContext::scopeOf(this);
}

void MailFolderManagerState::setPageState(QObject* page) {
    if (page == pageState_)
        return;
    pageState_ = page;
    // Only the first live page fills the state. A later page is stored but does not restart it,
    // which would throw away edits in progress.
    if (auto* live = qobject_cast<LiveEmailsPageState*>(page); live && !started_)
        start(live->folderManagerStart());
    Q_EMIT changed();
}

void MailFolderManagerState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
}

void MailFolderManagerState::start(const MailFolderManagerStart& start) {
    started_ = true;
    base_ = start.base;
    canArrange_ = start.canArrange;
    layout_ = start.folderLayout.is_object() ? start.folderLayout : Json();
    folders_ = Json::array();
    // Entries that are not objects are dropped because value(), used on folders_ throughout,
    // throws on them.
    for (const auto& f : start.folders)
        if (f.is_object())
            folders_.push_back(f);
    primary_.clear();
    // An explicit list wins, even an empty one, and repeated ids are taken once. Without a list,
    // the folders that have a non-null role become primary.
    if (layout_.is_object() && layout_.contains("primaryFolderIds") && layout_["primaryFolderIds"].is_array()) {
        for (const auto& id : layout_["primaryFolderIds"])
            if (!primary_.contains(mail::text(id)))
                primary_ << mail::text(id);
    } else {
        for (const auto& f : folders_)
            if (!f.value("role", Json()).is_null())
                primary_ << mail::text(f.value("id", Json()));
    }
    // The baseline is taken after folders_ and primary_ are filled, so a fresh start is not dirty.
    savedOrder_ = idTexts(folders_);
    savedPrimary_ = QSet<QString>(primary_.begin(), primary_.end());
    savedDefault_ = workspaceDefault_ = false;
    Q_EMIT changed();
}

QString MailFolderManagerState::pathOf(const Json& folder) const {
    return mail::mailFolderPath(folder, folders_);
}

QVariantList MailFolderManagerState::folderRows() const {
    QVariantList rows;
    for (const auto& f : folders_) {
        const QString id = mail::text(f.value("id", Json()));
        // A missing parentId counts the same as a null one: the folder is at the top level.
        const bool nested = !f.value("parentId", Json()).is_null();
        const bool primary = primary_.contains(id);
        const QString section = primary ? QStringLiteral("Primary folders") : QStringLiteral("Labels");
        rows << QVariant(QVariantMap{{QStringLiteral("id"), id},
                                     {QStringLiteral("name"), mail::text(f.value("name", Json()))},
                                     {QStringLiteral("subtitle"), nested ? pathOf(f) + QStringLiteral(" · ") + section : section},
                                     {QStringLiteral("nested"), nested},
                                     {QStringLiteral("primary"), primary}});
    }
    return rows;
}

bool MailFolderManagerState::canSetDefault() const {
    // Only a JSON true counts; a missing key, a 1 or the string "true" gives false.
    return layout_.is_object() && layout_.value("canSetDefault", Json(false)) == Json(true);
}

void MailFolderManagerState::setWorkspaceDefault(bool value) {
    if (saving_ || value == workspaceDefault_)
        return;
    workspaceDefault_ = value;
    Q_EMIT changed();
}

void MailFolderManagerState::setName(const QString& name) {
    // The cut comes before the comparison, so a 101st character typed at the end changes nothing
    // and emits nothing.
    const QString cut = name.left(maxNameLength);
    if (cut == name_)
        return;
    name_ = cut;
    Q_EMIT changed();
}

QString MailFolderManagerState::parentId() const {
    return parent_ ? mail::text(*parent_) : QString();
}

QString MailFolderManagerState::parentLabel() const {
    if (!parent_)
        return QStringLiteral("Top level");
    for (const auto& f : folders_)
        if (mail::text(f.value("id", Json())) == mail::text(*parent_))
            return mail::text(f.value("name", Json()));
    // The parent is not among the folders, so its id stands in for the name.
    return mail::text(*parent_);
}

bool MailFolderManagerState::layoutDirty() const {
    // Order is compared as a list but primary as a set. With primary a, b, toggling a off and on
    // gives b, a, which is still clean.
    return idTexts(folders_) != savedOrder_ || QSet<QString>(primary_.begin(), primary_.end()) != savedPrimary_ ||
           workspaceDefault_ != savedDefault_;
}

QString MailFolderManagerState::saveLabel() const {
    if (saving_)
        return QStringLiteral("Saving…");
    return workspaceDefault_ ? QStringLiteral("Save default") : QStringLiteral("Save layout");
}

MailFolderManagerState::Json MailFolderManagerState::saveBody(const Json& folders, bool hasLayout, bool workspaceDefault,
                                                              const QStringList& primary) {
    Json ids = Json::array();
    for (const auto& f : folders)
        ids.push_back(f.value("id", Json()));
    Json body = Json::object();
    // Without a layout only the order can be stored, so the primary set and the default choice are
    // left out of the body.
    if (!hasLayout) {
        body["action"] = "folder.order";
        body["folderIds"] = ids;
        return body;
    }
    body["action"] = "folder.layout";
    body["scope"] = workspaceDefault ? "default" : "personal";
    Json primaryIds = Json::array();
    for (const QString& id : primary)
        primaryIds.push_back(id.toStdString());
    body["primaryFolderIds"] = primaryIds;
    body["folderIds"] = ids;
    return body;
}

MailFolderManagerState::Json MailFolderManagerState::createBody(const QString& key, const QString& name,
                                                                const std::optional<Json>& parentId) {
    Json body = Json::object();
    body["action"] = "folder.create";
    body["key"] = key.toStdString();
    body["name"] = name.toStdString();
    // The key is sent even for a top-level folder, with null as its value.
    body["parentId"] = parentId.value_or(Json());
    return body;
}

// Gaps are counted with the dragged row still in place, so a gap below it shifts up by one once
// the row is taken out. From row 1, gap 3 gives 2 and gap 0 gives 0; gaps 1 and 2 both touch the
// row and give -1.
int MailFolderManagerState::dropIndex(int from, int gap) {
    if (gap == from || gap == from + 1)
        return -1;
    return gap < from ? gap : gap - 1;
}

void MailFolderManagerState::move(int from, int to) {
    const int n = int(folders_.size());
    if (saving_ || !canArrange_ || from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    // The target index counts positions after the removal, so n - 1 is the end of the shortened
    // array and still a valid insert point. With A B C D, move(1, 2) leaves A C D and then A C B
    // D.
    Json folder = folders_[size_t(from)];
    folders_.erase(folders_.begin() + from);
    folders_.insert(folders_.begin() + to, std::move(folder));
    Q_EMIT changed();
}

void MailFolderManagerState::drop(int from, int gap) {
    const int to = dropIndex(from, gap);
    // An out-of-range row or gap needs no check here, since move refuses indexes outside the list.
    if (to >= 0)
        move(from, to);
}

void MailFolderManagerState::togglePrimary(const QString& id) {
    if (saving_ || !canArrange_)
        return;
    // removeOne returns false when the id was not there, and that is the case for adding it. An id
    // added again goes to the end of the list.
    if (!primary_.removeOne(id))
        primary_ << id;
    Q_EMIT changed();
}

void MailFolderManagerState::setParentFolder(const QString& id) {
    if (saving_)
        return;
    parent_.reset();
    if (!id.isEmpty()) {
        // The text form is the fallback for an id that matches no folder; a match replaces it with
        // the original JSON value, which createBody then sends.
        parent_ = Json(id.toStdString());
        // The parent id as the server gave it.
        for (const auto& f : folders_)
            if (mail::text(f.value("id", Json())) == id)
                parent_ = f.value("id", Json());
    }
    Q_EMIT changed();
}

QVariantList MailFolderManagerState::parentOptions() const {
    QVariantList out;
    out << QVariant(QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), QStringLiteral("Top level")}});
    for (const auto& f : folders_)
        out << QVariant(QVariantMap{{QStringLiteral("id"), mail::text(f.value("id", Json()))},
                                    {QStringLiteral("label"), pathOf(f)}});
    return out;
}

QString MailFolderManagerState::dismissStep() {
    // While the question is open a second attempt is refused, so it cannot be asked twice.
    if (saving_ || confirming_)
        return QStringLiteral("refuse");
    // A confirmed discard stays in force, so the next attempt passes even though the edits are
    // still there.
    if (discardConfirmed_ || (!pendingFolder() && !layoutDirty()))
        return QStringLiteral("allow");
    confirming_ = true;
    Q_EMIT changed();
    return QStringLiteral("ask");
}

bool MailFolderManagerState::answerDismiss(bool discard) {
    discardConfirmed_ = discard;
    confirming_ = false;
    Q_EMIT changed();
    return discardConfirmed_;
}

void MailFolderManagerState::dismissFailed() {
    // Without this, dismissStep would go on refusing, as no answer will come to clear the flag.
    confirming_ = false;
    Q_EMIT changed();
}

// Posts one command and returns whether it succeeded. Failures are caught here and put into
// error_, so callers only test the result. folderId, when given, points into the waiting caller's
// frame and is written only on success.
QCoro::Task<bool> MailFolderManagerState::send(Json body, Json* folderId) {
    ProviderScope* s = scope();
    if (!s)
        co_return false;
    // The scope and this object can both be destroyed during the request, so each is held by a
    // QPointer and tested after the wait.
    QPointer<ProviderScope> scope(s);
    std::shared_ptr<ApiClient> client = s->readShared(apiClientProvider);
    QPointer<MailFolderManagerState> self(this);
    RequestOptions options;
    options.body = std::move(body);
    QString failure;
    bool ok = true;
    try {
        ApiReply reply = co_await client->request(QStringLiteral("POST"), base_, options);
        if (folderId && reply.data.is_object())
            *folderId = reply.data.value("folderId", Json());
    } catch (...) {
        ok = false;
        failure = safeFailureText(std::current_exception());
    }
    // This depends on the scope alone: cached queries are refreshed even if the sheet's state has
    // gone meanwhile.
    if (ok && scope)
        invalidateApiQueries(*scope);
    if (!ok && self)
        self->error_ = failure;
    co_return ok;
}

QCoro::Task<void> MailFolderManagerState::create() {
    // A name of spaces only trims to empty and is not sent, though pendingFolder still counts it
    // as unsaved work.
    const QString name = name_.trimmed();
    if (saving_ || name.isEmpty())
        co_return;
    QPointer<MailFolderManagerState> self(this);
    saving_ = true;
    error_.clear();
    Q_EMIT changed();
    // A local copy lives in the coroutine's frame, so it stays usable across the wait.
    const std::optional<Json> parent = parent_;
    Json folderId;
    const bool ok = co_await send(
        createBody(QUuid::createUuid().toString(QUuid::WithoutBraces), name, parent), &folderId);
    if (!self)
        co_return;
    if (ok) {
        // The id as the server gave it (a number stays a number in the saved order).
        Json folder = Json::object();
        folder["id"] = folderId;
        folder["name"] = name.toStdString();
        folder["parentId"] = parent.value_or(Json());
        self->folders_.push_back(std::move(folder));
        // The new folder alone does not make the layout dirty.
        self->savedOrder_ << mail::text(folderId);
        self->name_.clear();
        self->parent_.reset();
    }
    self->saving_ = false;
    Q_EMIT self->changed();
}

QCoro::Task<void> MailFolderManagerState::save() {
    if (saving_)
        co_return;
    QPointer<MailFolderManagerState> self(this);
    saving_ = true;
    error_.clear();
    Q_EMIT changed();
    const bool ok = co_await send(saveBody(folders_, hasLayout(), workspaceDefault_, primary_), nullptr);
    if (!self)
        co_return;
    if (ok) {
        // What is in the object now is what was sent, because move, togglePrimary and
        // setWorkspaceDefault do nothing while saving_ is set.
        self->savedOrder_ = idTexts(self->folders_);
        self->savedPrimary_ = QSet<QString>(self->primary_.begin(), self->primary_.end());
        self->savedDefault_ = self->workspaceDefault_;
    }
    self->saving_ = false;
    Q_EMIT self->changed();
    // A typed folder is not lost: the sheet stays open.
    if (ok && !self->pendingFolder())
        Q_EMIT self->closeRequested();
}

QCoro::Task<void> MailFolderManagerState::resetLayout() {
    if (saving_)
        co_return;
    QPointer<MailFolderManagerState> self(this);
    saving_ = true;
    Q_EMIT changed();
    Json body = Json::object();
    body["action"] = "folder.reset";
    const bool ok = co_await send(body, nullptr);
    if (!self)
        co_return;
    // The sheet stays open after a failed reset, so an earlier consent to discard is withdrawn and
    // closing asks again about unsaved work.
    if (!ok)
        self->discardConfirmed_ = false;
    self->saving_ = false;
    Q_EMIT self->changed();
    if (ok)
        Q_EMIT self->closeRequested();
}

} // namespace cr
