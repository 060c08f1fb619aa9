/*
 * Turns a page name into the title, subtitle, content name and view key that QML binds to, and
 * runs the actions behind those pages. The three QML types take the provider scope in classBegin
 * and reach the session, API client or backup machine through it. The actions are coroutines that
 * hold QPointers to the objects they touch, because a page or its scope can be destroyed while a
 * request is in flight. A failure ends in a catch that turns the exception into displayable text:
 * the page state shows it as feedback, the other two keep it in an error field.
 */
#include "features/account/live_account_page.h"

#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/json_read.h"
#include "core/native/native_components.h"
#include "core/path_segment.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QFile>
#include <QFileInfo>

namespace cr {

namespace account {

QString pageTitle(const QString& page) {
    if (page == QLatin1String("sessions"))
        return QStringLiteral("Your devices");
    if (page.isEmpty())
        return page;
    return readable(page.left(1).toUpper() + page.mid(1));
}

QString pageSubtitle(const QString& page) {
    if (page == QLatin1String("profile"))
        return QStringLiteral("Your identity and account access.");
    if (page == QLatin1String("settings"))
        return QStringLiteral("Make Corvane Ridira work your way.");
    if (page == QLatin1String("sessions"))
        return QStringLiteral("Review recent activity and manage signed-in devices.");
    if (page == QLatin1String("notifications"))
        return QStringLiteral("Updates from your workspaces, together.");
    return {};
}

// The match is exact and case-sensitive, so "Profile" or an empty name gives "unavailable".
QString pageContent(const QString& page) {
    static const QStringList known{
        QStringLiteral("store"),    QStringLiteral("cart"),          QStringLiteral("invoices"),
        QStringLiteral("workspaces"), QStringLiteral("billing"),     QStringLiteral("imports"),
        QStringLiteral("profile"),  QStringLiteral("settings"),      QStringLiteral("sessions"),
        QStringLiteral("notifications"), QStringLiteral("connections"), QStringLiteral("help")};
    return known.contains(page) ? page : QStringLiteral("unavailable");
}

QString pageViewKey(const QString& page, qint64 generation, const QString& workspace) {
    // With generation 4 and workspace "12" the cart's key is "cart:4:12". A new session or another
    // workspace changes the key and so the view, while "profile" keeps one key throughout.
    if (page == QLatin1String("store") || page == QLatin1String("cart") || page == QLatin1String("invoices"))
        return page + QLatin1Char(':') + QString::number(generation) + QLatin1Char(':') + workspace;
    return page;
}

bool sendableId(const QString& id) {
    // The API client refuses a segment holding a separator once decoded; refusing it here says so
    // at once instead of after the read's retries.
    return isSafeIdSegment(id) && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'));
}

// Only the id is encoded. The prefix and suffix are joined as they stand, so they must already be
// valid path text, with their slashes.
std::optional<QString> idPath(const QString& prefix, const QString& id, const QString& suffix) {
    if (!sendableId(id))
        return std::nullopt;
    return prefix + encodePathSegment(id) + suffix;
}

namespace {
// Judges by the text after the last dot, in any letter case: "me.final.JPG" gives image/jpeg. A
// name with no dot or an unlisted extension gives an empty string, which photoBody refuses.
QString contentTypeOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return {};
}
} // namespace

Json photoBody(const QString& path) {
    const QFileInfo info(path);
    // Checked before opening, so an oversized file is never read. The limit itself is allowed:
    // 3000000 bytes pass, 3000001 do not. A missing file measures 0 here and fails later, at the
    // type check or at open.
    if (info.size() > photoLimit)
        throw ApiFailure(text::photoTooLarge, 0);
    // The platform's own name of the file: on Windows the part after the last "\" or "/".
    const QString fileName = info.fileName();
    const QString type = contentTypeOf(fileName);
    if (type.isEmpty())
        throw ApiFailure(text::photoType, 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("unable to read the photo");
    // The file may have grown since it was measured.
    const QByteArray content = file.read(photoLimit + 1);
    // Asking for one byte more than the limit bounds the memory used and still shows the excess:
    // 3000001 bytes read means the file is now too large.
    if (content.size() > photoLimit)
        throw ApiFailure(text::photoTooLarge, 0);
    Json body = Json::object();
    body["fileName"] = fileName.toStdString();
    body["contentType"] = type.toStdString();
    // Base64 writes 4 characters for every 3 bytes, so a photo at the limit becomes 4000000
    // characters of body.
    body["contentBase64"] = content.toBase64().toStdString();
    return body;
}

// The exceptions thrown here and in photoBody are held in the task and reach the caller at its
// co_await, so the caller must await inside its try block.
QCoro::Task<std::optional<Json>> pickPhoto(QPointer<FileSelector> selector) {
    if (!selector)
        throw ApiFailure(text::noPicker, 0);
    // With no filters the dialog offers files of any type; photoBody then does the refusing, with
    // a message that names the accepted types.
    const QList<FileFilter> anyType;
    auto asking = selector->openFiles(QString(), anyType, false);
    const QStringList picked = co_await asking;
    if (picked.isEmpty())
        co_return std::nullopt;
    co_return photoBody(picked.first());
}

} // namespace account

namespace {

// Gives null without a scope. The callers below use the result directly, so each of them tests the
// scope first.
SessionController* sessionOf(ProviderScope* scope) {
    return scope ? &scope->read(sessionProvider) : nullptr;
}

// Replies may carry an id as a string or a number; a number becomes its JSON text. Any other type
// gives an empty string, which idPath refuses.
QString accountIdText(const QJSValue& id) {
    if (id.isString())
        return id.toString();
    if (id.isNumber())
        return QString::fromStdString(jsToJson(id).dump());
    return {};
}

// The order of keys is the order of preference. For {"label", "userAgent"} a row with an empty
// label gives its userAgent, and a row with neither gives the fallback.
QString firstText(const Json& row, std::initializer_list<const char*> keys, const QString& fallback) {
    for (const char* key : keys) {
        const QString value = json::text(row, key);
        if (!value.isEmpty())
            return value;
    }
    return fallback;
}

} // namespace

// --- AccountPageState

AccountPageState::AccountPageState(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {}

// QML calls this before it assigns properties, so the scope is in place when setPage first runs.
// Without a scope nothing is connected and the getters return their fallbacks.
void AccountPageState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    if (!scope_)
        return;
    // Both signals below share this handler because the view key mixes the client's generation
    // with the session's workspace, and either can change alone.
    auto sessionChange = [this] {
        Q_EMIT sessionChanged();
        followView();
    };
    connect(sessionOf(scope_), &SessionController::changed, this, sessionChange);
    connect(&scope_->read(apiClientProvider), &ApiClient::sessionChanged, this, sessionChange);
    connect(&scope_->read(viewStateProvider), &ViewStateStore::changed, this, &AccountPageState::themeChanged);
}

void AccountPageState::setPage(const QString& page) {
    if (page_ == page)
        return;
    page_ = page;
    Q_EMIT pageChanged();
    // Runs after page_ is stored, since the new key is computed from it.
    followView();
}

// Compares against the last key announced, so a session change emits viewChanged only where it
// matters: on "store" a new generation gives a new key, on "settings" the key is the same and the
// view stays.
void AccountPageState::followView() {
    const QString key = viewKey();
    if (key != shownKey_) {
        shownKey_ = key;
        Q_EMIT viewChanged();
    }
}

// Key and content travel in one value so that a binding never sees the new key with the old
// content. The key contains the page name, so it changes whenever the content does.
QVariantMap AccountPageState::view() const {
    return {{QStringLiteral("key"), viewKey()}, {QStringLiteral("content"), content()}};
}

QString AccountPageState::viewKey() const {
    // Without a scope, generation -1 and an empty workspace stand in, which gives "cart:-1:" for
    // the cart.
    if (!scope_)
        return account::pageViewKey(page_, -1, {});
    return account::pageViewKey(page_, scope_->read(apiClientProvider).generation(),
                                sessionOf(scope_)->state().workspace);
}

QString AccountPageState::displayName() const {
    return scope_ ? json::text(sessionOf(scope_)->state().user, "displayName") : QString();
}

QString AccountPageState::theme() const {
    return scope_ ? themeChoiceName(scope_->read(viewStateProvider).state().theme) : QStringLiteral("system");
}

// The id "s1" gives "/api/v1/auth/sessions/s1"; "a/b" is refused and gives an empty string, which
// the caller must test before sending.
QString AccountPageState::sessionPath(const QJSValue& id) const {
    return account::idPath(QStringLiteral("/api/v1/auth/sessions/"), accountIdText(id)).value_or(QString());
}

QString AccountPageState::notificationReadPath(const QJSValue& id) const {
    return account::idPath(QStringLiteral("/api/v1/notifications/"), accountIdText(id),
                           QStringLiteral("/read"))
        .value_or(QString());
}

void AccountPageState::refuseId() {
    show(failure::invalidPath);
}

QString AccountPageState::challengeOf(const QJSValue& data) const {
    return json::text(jsToJson(data), "challengeId");
}

void AccountPageState::challengeMissing() {
    // The service asked for no code: nothing to prove on this device.
    show(failure::genericAction);
}

QVariantList AccountPageState::deviceRows(const QJSValue& data) const {
    QVariantList out;
    for (const Json& row : records(jsToJson(data), QStringLiteral("sessions"))) {
        const QString lastActive = json::text(row, "lastActiveAt");
        // "label" is the stored text and stays empty when the device has none, while "title" falls
        // back to the user agent and then to "Device".
        out.append(QVariantMap{
            {QStringLiteral("id"), json::text(row, "id")},
            {QStringLiteral("label"), json::text(row, "label")},
            {QStringLiteral("title"), firstText(row, {"label", "userAgent"}, QStringLiteral("Device"))},
            {QStringLiteral("subtitle"),
             lastActive.isEmpty() ? displayDate(std::monostate{}) : displayDate(lastActive)}});
    }
    return out;
}

QVariantList AccountPageState::notificationRows(const QJSValue& data) const {
    QVariantList out;
    for (const Json& row : records(jsToJson(data), QStringLiteral("notifications")))
        out.append(QVariantMap{
            {QStringLiteral("id"), json::text(row, "id")},
            {QStringLiteral("title"), firstText(row, {"title"}, QStringLiteral("Notification"))},
            {QStringLiteral("subtitle"), firstText(row, {"message", "body"}, QString())}});
    return out;
}

// "provider" keeps the raw text, even when empty, so the view can use it apart from the title,
// which has a fallback.
QVariantList AccountPageState::connectionRows(const QJSValue& data) const {
    QVariantList out;
    for (const Json& row : records(jsToJson(data), QStringLiteral("accounts")))
        out.append(QVariantMap{
            {QStringLiteral("provider"), json::text(row, "provider")},
            {QStringLiteral("title"), firstText(row, {"provider"}, QStringLiteral("Connected account"))},
            {QStringLiteral("subtitle"), firstText(row, {"email", "displayName"}, QString())}});
    return out;
}

void AccountPageState::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        Q_EMIT busyChanged();
    }
}

void AccountPageState::show(const QString& message) {
    if (scope_)
        feedback(*scope_, message);
}

void AccountPageState::reloadIdentity() {
    // The lambda captures nothing on purpose: the closure is destroyed at the end of this
    // statement while its coroutine may still be suspended. Parameters are copied into the
    // coroutine frame and stay valid; captures would dangle.
    [](QPointer<AccountPageState> self, QPointer<ProviderScope> scope) -> QCoro::Task<void> {
        if (!scope)
            co_return;
        try {
            auto loading = sessionOf(scope)->loadIdentity();
            co_await loading;
        } catch (...) {
            if (self)
                self->show(safeFailureText(std::current_exception()));
        }
    }(QPointer<AccountPageState>(this), scope_);
}

// busy_ is shared with signOut, so neither can start while the other runs. The coroutine runs up
// to its first suspension before returning here, so busy_ is already set when a second click
// arrives.
void AccountPageState::uploadPhoto() {
    if (busy_ || !scope_)
        return;
    uploadingPhoto();
}

QCoro::Task<void> AccountPageState::uploadingPhoto() {
    QPointer<AccountPageState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    setBusy(true);
    try {
        NativeComponents* components = scope->read(nativeComponentsProvider).components;
        // A null selector is passed on as it is; pickPhoto turns it into the "not available"
        // message.
        QPointer<FileSelector> selector = components ? components->fileSelector() : nullptr;
        auto picking = account::pickPhoto(selector);
        const std::optional<Json> body = co_await picking;
        // The dialog may stay open for long. Nothing is sent if it was cancelled or if the page or
        // the scope went away meanwhile.
        if (body && self && scope) {
            RequestOptions options;
            options.body = *body;
            auto sending = scope->read(apiClientProvider).request(QStringLiteral("POST"),
                                                                  QStringLiteral("/api/v1/auth/avatar"), options);
            co_await sending;
            // Needs only the scope: the avatar has changed on the service even if the page is
            // gone, so cached replies must be invalidated either way.
            if (scope)
                invalidateApiQueries(*scope);
        }
    } catch (...) {
        if (self)
            self->show(safeFailureText(std::current_exception()));
    }
    // Reached after success, cancel and failure alike; otherwise busy_ would stay set and block
    // both actions.
    if (self)
        self->setBusy(false);
}

void AccountPageState::signOut() {
    if (busy_ || !scope_)
        return;
    signingOut();
}

QCoro::Task<void> AccountPageState::signingOut() {
    QPointer<AccountPageState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    setBusy(true);
    try {
        auto leaving = sessionOf(scope)->logout(true);
        co_await leaving;
        // Reached only when logout did not throw, so a failed sign-out leaves the user on this
        // page with the message.
        if (self && scope) {
            auto going = ViewLinks::go(scope->read(routerProvider), QStringLiteral("/login"));
            co_await going;
        }
    } catch (...) {
        if (self)
            self->show(safeFailureText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

// A name that parseThemeChoice does not know is ignored without a message.
void AccountPageState::chooseTheme(const QString& name) {
    if (!parseThemeChoice(name) || !scope_)
        return;
    savingTheme(name);
}

// The name is taken by value so that the coroutine owns it. No signal is emitted here:
// themeChanged follows from the view-state store's own change, connected in classBegin.
QCoro::Task<void> AccountPageState::savingTheme(QString name) {
    QPointer<AccountPageState> self(this);
    QPointer<ProviderScope> scope = scope_;
    const std::optional<ThemeChoice> choice = parseThemeChoice(name);
    if (!scope || !choice)
        co_return;
    try {
        // The view state takes the choice at once; only the save waits.
        auto saving = sessionOf(scope)->setTheme(*choice);
        co_await saving;
    } catch (...) {
        if (self)
            self->show(safeFailureText(std::current_exception()));
    }
}

// --- EmailProofState

void EmailProofState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

void EmailProofState::setChallengeId(const QString& id) {
    if (challengeId_ != id) {
        challengeId_ = id;
        // One signal serves all four properties, so each setter emits only on a real change.
        Q_EMIT changed();
    }
}

void EmailProofState::setCode(const QString& code) {
    if (code_ != code) {
        code_ = code;
        Q_EMIT changed();
    }
}

void EmailProofState::verify() {
    if (busy_ || !scope_)
        return;
    verifying();
}

QCoro::Task<void> EmailProofState::verifying() {
    QPointer<EmailProofState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    busy_ = true;
    Q_EMIT changed();
    // The body is filled before the request starts, so typing in the sheet during the request does
    // not alter what is sent.
    Json body = Json::object();
    body["action"] = "verify";
    body["challengeId"] = challengeId_.toStdString();
    body["code"] = code_.toStdString();
    RequestOptions options;
    options.body = body;
    try {
        auto sending = scope->read(apiClientProvider).request(QStringLiteral("POST"),
                                                              QStringLiteral("/api/v1/native/auth/email"), options);
        co_await sending;
        if (scope)
            invalidateApiQueries(*scope);
        // State is settled before verified() is emitted, because its handler may close the sheet.
        // Nothing touches self afterwards: the co_return skips the block at the end, which would
        // emit changed() again.
        if (self) {
            self->busy_ = false;
            self->error_.clear();
            Q_EMIT self->changed();
            Q_EMIT self->verified();
        }
        co_return;
    } catch (...) {
        // The challenge and the code are left as they are for another try. An earlier error stays
        // visible until a new one replaces it or a success clears it.
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    if (self) {
        self->busy_ = false;
        Q_EMIT self->changed();
    }
}

// --- DesktopBackupSettingState

void DesktopBackupSettingState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

// By now classBegin has set the scope. loading_ starts as true, so change() is ignored until this
// first read has ended.
void DesktopBackupSettingState::componentComplete() {
    reading();
}

DesktopBackups DesktopBackupSettingState::backups() const {
    return scope_ ? DesktopBackups(scope_->read(desktopBackupsMachineProvider)) : DesktopBackups();
}

QCoro::Task<void> DesktopBackupSettingState::reading() {
    QPointer<DesktopBackupSettingState> self(this);
    // A local copy lives in the coroutine frame, so the call can finish even if this object is
    // destroyed meanwhile.
    DesktopBackups backups = this->backups();
    try {
        auto asking = backups.enabled();
        const bool on = co_await asking;
        if (self)
            self->enabled_ = on;
    } catch (...) {
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    // Clears loading_ after a failure too, since change() would otherwise refuse every later
    // request. After a failed read enabled_ keeps its initial false.
    if (self) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

void DesktopBackupSettingState::change(bool on) {
    if (loading_ || on == enabled_)
        return;
    changing(on);
}

QCoro::Task<void> DesktopBackupSettingState::changing(bool on) {
    QPointer<DesktopBackupSettingState> self(this);
    DesktopBackups backups = this->backups();
    loading_ = true;
    error_.clear();
    Q_EMIT changed();
    try {
        auto switching = backups.setEnabled(on);
        co_await switching;
        // Moves only after the switch succeeded. If change(true) fails from false, enabled_ is
        // still false and the final changed() lets the view read that again.
        if (self)
            self->enabled_ = on;
    } catch (...) {
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    if (self) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

} // namespace cr
