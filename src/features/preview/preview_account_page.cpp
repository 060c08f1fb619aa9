/*
 * Feeds the preview account page from the view-state store, the router and the preview state, and
 * writes the user's changes back. Binding connects the three to one refresh, which compares a
 * snapshot of the shown values with the last one and emits changed only when they differ. Setters
 * emit nothing themselves: they write to a store, and that store's signal brings the new value to
 * the page. Getters read live and give empty or default values while nothing is bound.
 */
#include "features/preview/preview_account_page.h"

#include "core/url_form.h"
#include "core/view_state/preview_account_store.h"
#include "kit/preview_state.h"
#include "navigation/app_context.h"
#include "navigation/router.h"

namespace cr {

PreviewAccountState::PreviewAccountState(QObject* parent) : QObject(parent) {}

// Binds at once, because the QML engine calls classBegin only on objects it creates itself.
PreviewAccountState::PreviewAccountState(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {
    bind();
}

// QML calls this before it sets any property, so the first bindings already read the stores.
void PreviewAccountState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    bind();
}

// Meant to run once per object: the connections are not unique ones, so a second call would run
// refresh twice for each signal. Without a scope the pointers stay null and the getters give their
// fallbacks.
void PreviewAccountState::bind() {
    if (!scope_)
        return;
    store_ = &scope_->read(viewStateProvider);
    router_ = &scope_->read(routerProvider);
    preview_ = &scope_->read(previewStateProvider);
    connect(store_, &ViewStateStore::changed, this, &PreviewAccountState::refresh);
    connect(router_, &Router::locationChanged, this, &PreviewAccountState::refresh);
    connect(preview_, &PreviewStateStore::stateChanged, this, &PreviewAccountState::refresh);
    refresh();
}

// The list leaves out initials, which follow from the name. Any independent new property must be
// added to it, or a change of that value alone would emit nothing.
void PreviewAccountState::refresh() {
    // Only a change of what the page shows rebuilds it: an address that merely opens a sheet must
    // not remake the row whose button opened it.
    QVariantList next{name(), email(), phone(), sessions(), connected(), theme(), notificationsOn(),
                      remoteImages(), language(), cache(), workspace(), notifications(), topic(), previewState()};
    if (next == shown_)
        return;
    // Stored before the signal, so a handler that leads back here compares with the new values and
    // does not emit again.
    shown_ = std::move(next);
    Q_EMIT changed();
}

QString PreviewAccountState::name() const { return store_ ? store_->state().name : QString(); }
QString PreviewAccountState::email() const { return store_ ? store_->state().email : QString(); }
QString PreviewAccountState::phone() const { return preview::shownPhone(store_ ? store_->state().phone : QString()); }
QString PreviewAccountState::initials() const { return preview::initials(name()); }
QStringList PreviewAccountState::sessions() const { return store_ ? store_->state().sessions : QStringList(); }
QStringList PreviewAccountState::connected() const { return store_ ? store_->state().connected : QStringList(); }
QString PreviewAccountState::theme() const {
    return themeChoiceName(store_ ? store_->state().theme : ThemeChoice::System);
}
bool PreviewAccountState::notificationsOn() const { return store_ && store_->state().notifications; }
bool PreviewAccountState::remoteImages() const { return store_ && store_->state().remoteImages; }
QString PreviewAccountState::language() const { return store_ ? store_->state().language : QString(); }
QString PreviewAccountState::cache() const { return store_ ? store_->state().cache : QString(); }
QString PreviewAccountState::workspace() const { return store_ ? store_->state().workspace : QString(); }

QStringList PreviewAccountState::notifications() const {
    // current() is asked only once the workspace is known to have an entry in data.
    if (!store_ || !store_->state().data.contains(store_->state().workspace))
        return {};
    return store_->state().current().notifications;
}

int PreviewAccountState::topic() const {
    if (!router_)
        return -1;
    bool ok = false;
    const int t = urlform::queryValue(router_->parsedLocation().query, QStringLiteral("topic"))
                      .value_or(QString())
                      .toInt(&ok);
    // A failed toInt gives 0, which is also a valid topic, so ok must be checked: "2" gives 2,
    // while "7", "abc" and a missing value give -1.
    return ok && t >= 0 && t <= 3 ? t : -1;
}

QString PreviewAccountState::previewState() const {
    return PreviewStateStore::nameOf(preview_ ? preview_->state() : PreviewStateStore::State::Ready);
}

bool PreviewAccountState::isCurrentSession(const QString& session) const {
    return preview::currentSession(session);
}

QStringList PreviewAccountState::previewStates() const {
    QStringList out;
    for (auto s : {PreviewStateStore::State::Ready, PreviewStateStore::State::Loading, PreviewStateStore::State::Empty,
                   PreviewStateStore::State::Error, PreviewStateStore::State::Offline})
        out.append(PreviewStateStore::nameOf(s));
    return out;
}

void PreviewAccountState::editProfile(const QJSValue& result) {
    if (!store_ || !result.isObject())
        return;
    // C++20 requires designated fields in their declaration order, so email has to stay before
    // name.
    store_->settings({.email = result.property(QStringLiteral("Email")).toString().trimmed(),
                      .name = result.property(QStringLiteral("Name")).toString().trimmed()});
}

void PreviewAccountState::signOutSession(const QString& session) {
    if (store_)
        store_->settings({.sessions = preview::withoutSession(store_->state().sessions, session)});
}

void PreviewAccountState::setConnected(const QString& provider, bool link) {
    if (store_)
        store_->settings({.connected = preview::withConnection(store_->state().connected, provider, link)});
}

void PreviewAccountState::setTheme(const QString& theme) {
    // An unknown theme name parses to no choice and writes nothing.
    if (const auto choice = parseThemeChoice(theme); choice && store_)
        store_->settings({.theme = *choice});
}

void PreviewAccountState::setNotificationsOn(bool on) {
    if (store_)
        store_->settings({.notifications = on});
}

void PreviewAccountState::setRemoteImages(bool on) {
    if (store_)
        store_->settings({.remoteImages = on});
}

void PreviewAccountState::setLanguage(const QString& language) {
    if (store_ && !language.isEmpty())
        store_->settings({.language = language});
}

// Only the displayed text changes; no file is removed here.
void PreviewAccountState::clearCache() {
    if (store_)
        store_->settings({.cache = QStringLiteral("0 MB")});
}

// Compares with nameOf, so the names from previewStates() are accepted and others do nothing. A
// new state must be added to both lists.
void PreviewAccountState::setPreviewState(const QString& name) {
    if (!preview_)
        return;
    for (auto s : {PreviewStateStore::State::Ready, PreviewStateStore::State::Loading, PreviewStateStore::State::Empty,
                   PreviewStateStore::State::Error, PreviewStateStore::State::Offline})
        if (PreviewStateStore::nameOf(s) == name)
            preview_->setState(s);
}

void PreviewAccountState::clearNotifications() {
    if (store_ && store_->state().data.contains(store_->state().workspace))
        preview::clearNotifications(*store_);
}

void PreviewAccountState::dismissNotification(const QString& text) {
    if (store_ && store_->state().data.contains(store_->state().workspace))
        preview::dismissNotification(*store_, text);
}

// Writes to the workspace passed in, which need not be the current one, so the note stays with the
// workspace the caller named.
void PreviewAccountState::saveSupportRequest(const QString& workspace, const QJSValue& result) {
    if (!store_ || !result.isObject() || !store_->state().data.contains(workspace))
        return;
    store_->notify(workspace, QStringLiteral("Support request preview saved: ") +
                                  result.property(QStringLiteral("Subject")).toString().trimmed());
}

} // namespace cr
