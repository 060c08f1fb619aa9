/*
 * Turns the address, the view-state store and, in live mode, the session into what the signed-in
 * frame shows. The free functions in shell map a path or a requested workspace to a plain answer,
 * and the getters feed them current values. bind connects the router and both stores to one
 * handler, which emits changed and queues reconcile. Reconcile goes the other way: it makes the
 * stores follow the workspace and mailbox named in the address, workspace first. User actions
 * start coroutines that hold the object through a QPointer, because it may be destroyed while they
 * wait.
 */
#include "app/app_shell_state.h"
#include "core/json_read.h"

#include "kit/preview_state.h"

#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "kit/theme/theme_state.h"
#include "navigation/app_context.h"
#include "navigation/panel_header_store.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QTimer>

namespace cr {

namespace shell {

// The limit is inclusive: with wideWidth at 600, a width of 600 is wide and 599.5 is narrow.
bool isWide(qreal width) {
    return width >= wideWidth;
}

// Matches by prefix, so "/files/a/b" still selects "files". A path that matches none of the
// prefixes, such as "/settings", falls back to "emails".
QString railSelection(const QString& path) {
    if (path.startsWith(QLatin1String("/backups")))
        return QStringLiteral("backups");
    if (path.startsWith(QLatin1String("/ridira")))
        return QStringLiteral("ridira");
    if (path.startsWith(QLatin1String("/files")))
        return QStringLiteral("files");
    return QStringLiteral("emails");
}

// The keys differ from railSelection's: mail is "email" here and "emails" there, and "/backups"
// has no entry of its own, so it ends in "more".
QString bottomSelection(const QString& path) {
    if (path.startsWith(QLatin1String("/files")))
        return QStringLiteral("files");
    if (path.startsWith(QLatin1String("/emails")))
        return QStringLiteral("email");
    if (path.startsWith(QLatin1String("/ridira")))
        return QStringLiteral("ridira");
    return QStringLiteral("more");
}

// Only an exact match selects a chip: "/ridira/apps" gives itself, while "/ridira/apps/7" gives an
// empty string.
QString selectedChip(const QString& path) {
    static const QStringList chips{QStringLiteral("/ridira/apps"), QStringLiteral("/ridira/dbs"),
                                   QStringLiteral("/ridira/spaces"), QStringLiteral("/ridira/domains")};
    return chips.contains(path) ? path : QString();
}

QString narrowTitle(const QString& path) {
    if (path.startsWith(QLatin1String("/files")))
        return QStringLiteral("Files");
    if (path.startsWith(QLatin1String("/emails")))
        return QStringLiteral("Inbox");
    if (path.startsWith(QLatin1String("/backups")))
        return QStringLiteral("Backups");
    if (path.startsWith(QLatin1String("/ridira")))
        return QStringLiteral("Ridira");
    // Other paths are titled by their last segment with its first letter raised:
    // "/account/security" gives "Security". A trailing slash or an empty path leaves no last
    // segment, hence the fixed title.
    const QString last = path.section(QLatin1Char('/'), -1);
    if (last.isEmpty())
        return QStringLiteral("Account");
    return last.left(1).toUpper() + last.mid(1);
}

QString avatarLetter(const QString& name) {
    return name.isEmpty() ? QStringLiteral("C") : name.left(1);
}

// The workspace is part of the key, so the same path in two workspaces gives two different keys:
// "a:/emails" and "b:/emails".
QString pageKey(const QString& workspace, const QString& path) {
    return workspace + QLatin1Char(':') + path;
}

// The known list is checked before the current workspace, so a requested name missing from the
// list is Unknown even when it equals current. An address without the key asks for nothing and
// gives Show.
WorkspaceStep workspaceStep(const std::optional<QString>& requested, const QStringList& known,
                            const QString& current) {
    if (!requested)
        return WorkspaceStep::Show;
    if (!known.contains(*requested))
        return WorkspaceStep::Unknown;
    return *requested == current ? WorkspaceStep::Show : WorkspaceStep::Switch;
}

// With mailboxes {a, b} and current a, a request for b returns b. A request for a, for an unlisted
// c, or no request at all returns nothing, so the caller can act on any value it gets.
std::optional<QString> mailboxToSelect(const std::optional<QString>& requested, const QStringList& mailboxes,
                                       const QString& current) {
    if (!requested || *requested == current || !mailboxes.contains(*requested))
        return std::nullopt;
    return requested;
}

} // namespace shell

// Leaves scope_ null, since the scope is looked up through the QML engine in classBegin. Until
// then the getters answer with their empty defaults.
AppShellState::AppShellState(QObject* parent) : QObject(parent) {}

void AppShellState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    bind();
}

// Binds at once, because an object made from C++ gets no classBegin call from the engine.
AppShellState::AppShellState(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {
    bind();
}

// Without a scope nothing is connected and the object stays inert. session_ is set in live mode
// only, and later methods use a null session_ to choose the preview path through viewState_.
void AppShellState::bind() {
    if (!scope_)
        return;
    router_ = &scope_->read(routerProvider);
    viewState_ = &scope_->read(viewStateProvider);
    if (liveMode())
        session_ = &scope_->read(sessionProvider);
    // One handler serves all the sources: QML rereads its properties first, then the address is
    // compared with the stores again.
    auto refresh = [this] {
        Q_EMIT changed();
        reconcile();
    };
    connect(router_, &Router::locationChanged, this, refresh);
    connect(viewState_, &ViewStateStore::changed, this, refresh);
    if (session_)
        connect(session_, &SessionController::changed, this, refresh);
    // The address may already name a workspace or mailbox at binding time, before any signal has
    // fired.
    reconcile();
}

bool AppShellState::liveMode() const {
    return scope_ && scope_->read(liveModeProvider);
}
QObject* AppShellState::panelHeaderStore() const {
    return scope_ ? &scope_->read(panelHeaderProvider) : nullptr;
}

bool AppShellState::desktopWindow() const {
    return scope_ && scope_->read(desktopWindowProvider);
}
QString AppShellState::path() const {
    return router_ ? router_->path() : QString();
}

// Needs both the exact path "/emails" and the key mailWindow with the value "1"; a missing key
// counts as an empty value.
bool AppShellState::mailWindow() const {
    return router_ && path() == QLatin1String("/emails") &&
           ViewLinks::value(*router_, QStringLiteral("mailWindow")).value_or(QString()) == QLatin1String("1");
}

// The names come from the view-state store's data keys in both modes, not from the session's
// workspace list that workspaceOptions reads.
QStringList AppShellState::knownWorkspaces() const {
    return viewState_ ? viewState_->state().data.keys() : QStringList();
}

QString AppShellState::currentWorkspace() const {
    return viewState_ ? viewState_->state().workspace : QString();
}

QStringList AppShellState::currentMailboxes() const {
    if (!liveMode())
        return {sample::primaryMailbox, sample::secondMailbox};
    QStringList ids;
    // Entries that are not objects or lack an id are skipped. An empty result means
    // mailboxToSelect refuses every request.
    if (session_)
        for (const auto& m : session_->state().mailboxes)
            if (m.is_object() && m.contains("id"))
                ids << json::text(m, "id");
    return ids;
}

QString AppShellState::currentMailbox() const {
    if (liveMode())
        return session_ ? session_->state().mailbox : QString();
    return viewState_ ? viewState_->state().mailbox : QString();
}

// Worked out afresh from the address on each read, so "switching" lasts as long as the address
// names a known workspace other than the store's current one. Without a router it answers "page".
QString AppShellState::status() const {
    if (!router_)
        return QStringLiteral("page");
    switch (shell::workspaceStep(ViewLinks::value(*router_, QStringLiteral("workspace")), knownWorkspaces(),
                                 currentWorkspace())) {
    case shell::WorkspaceStep::Show:
        return QStringLiteral("page");
    case shell::WorkspaceStep::Switch:
        return QStringLiteral("switching");
    case shell::WorkspaceStep::Unknown:
        return QStringLiteral("unknownWorkspace");
    }
    return QStringLiteral("page");
}

void AppShellState::reconcile() {
    // Switches run after the current frame, never during a build.
    if (reconcileQueued_ || !router_)
        return;
    reconcileQueued_ = true;
    // Passing this as the context object drops the call if the state is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] {
        // Lowered before any work, so that changes caused by the switch or selection below can
        // queue another pass.
        reconcileQueued_ = false;
        if (!router_ || !viewState_ || !router_->shellRoute())
            return;
        const auto requested = ViewLinks::value(*router_, QStringLiteral("workspace"));
        const auto step = shell::workspaceStep(requested, knownWorkspaces(), currentWorkspace());
        if (step == shell::WorkspaceStep::Switch) {
            // Signals that arrive during an activation queue more passes while the address still
            // differs from the current workspace. This marker stops them from activating the same
            // workspace a second time.
            if (switchingTo_ == *requested)
                return;
            switchingTo_ = *requested;
            if (session_) {
                QPointer<AppShellState> self = this;
                // Parameters, not captures: the lambda object is gone once this returns.
                auto run = [](QPointer<AppShellState> self, QString id) -> QCoro::Task<void> {
                    QPointer<SessionController> session = self ? self->session_ : nullptr;
                    if (!session)
                        co_return;
                    auto activating = session->activate(id);
                    try {
                        co_await activating;
                    } catch (...) {
                        // The session state carries the failure.
                    }
                    // Cleared after a failure as well as a success, so a later pass can ask for
                    // this workspace again.
                    if (self)
                        self->switchingTo_.clear();
                };
                run(self, *requested);
            } else {
                viewState_->switchWorkspace(*requested);
                switchingTo_.clear();
            }
            // The mailbox key waits for a pass in which the workspace is already current, since
            // the mailbox list read below belongs to the current workspace.
            return;
        }
        if (step != shell::WorkspaceStep::Show)
            return;
        const auto mailbox = shell::mailboxToSelect(ViewLinks::value(*router_, QStringLiteral("mailbox")),
                                                    currentMailboxes(), currentMailbox());
        if (!mailbox)
            return;
        if (session_) {
            session_->selectMailbox(*mailbox);
        } else {
            ViewStateSettings s;
            s.mailbox = *mailbox;
            viewState_->settings(s);
        }
    });
}

// Every property notified by changed is reread after a new width, so a width that is equal within
// floating-point tolerance is dropped here.
void AppShellState::setWidth(qreal width) {
    if (qFuzzyCompare(width, width_))
        return;
    width_ = width;
    Q_EMIT changed();
}

QString AppShellState::pageKey() const {
    return shell::pageKey(currentWorkspace(), path());
}

QString AppShellState::workspaceName() const {
    if (liveMode())
        return session_ ? session_->state().workspaceName() : QStringLiteral("Choose workspace");
    return currentWorkspace();
}

QString AppShellState::profileName() const {
    return viewState_ ? viewState_->state().name : QString();
}

bool AppShellState::hasMailbox() const {
    return !currentMailbox().isEmpty();
}

// Live entries take publicId as id and name as label. In preview the sample name serves as both. A
// live state without a session offers an empty list.
QVariantList AppShellState::workspaceOptions() const {
    QVariantList out;
    if (liveMode()) {
        if (!session_)
            return out;
        for (const auto& w : session_->state().workspaces) {
            if (!w.is_object())
                continue;
            out << QVariantMap{{QStringLiteral("id"), json::text(w, "publicId")},
                               {QStringLiteral("label"), json::text(w, "name")}};
        }
        return out;
    }
    for (const QString& name : sample::workspaceNames)
        out << QVariantMap{{QStringLiteral("id"), name}, {QStringLiteral("label"), name}};
    return out;
}

// The navigation is not awaited, as nothing here depends on how it ends.
void AppShellState::go(const QString& target) {
    if (!router_)
        return;
    auto navigating = ViewLinks::go(*router_, target);
    Q_UNUSED(navigating);
}

void AppShellState::openAvailableWorkspace() {
    if (!router_)
        return;
    QString fallback = currentWorkspace();
    if (!liveMode() || fallback.isEmpty())
        fallback = liveMode() ? fallback : sample::workspaceNames.first();
    auto updating = ViewLinks::update(
        *router_, {{QStringLiteral("workspace"), fallback}, {QStringLiteral("panels"), std::nullopt}});
    Q_UNUSED(updating);
}

void AppShellState::chooseWorkspace(const QString& id, bool ridira) {
    if (id.isEmpty() || !router_)
        return;
    QPointer<AppShellState> self = this;
    auto run = [](QPointer<AppShellState> self, QString id, bool ridira) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The workspace is activated before the address changes, so the address does not run ahead
        // of the store and make reconcile start a switch of its own.
        if (self->session_) {
            auto activating = self->session_->activate(id);
            co_await activating;
        } else if (self->viewState_) {
            self->viewState_->switchWorkspace(id);
        }
        // self is tested again because the state may have been destroyed during the activation.
        if (self && self->router_) {
            auto going = ViewLinks::go(
                *self->router_, ridira ? QStringLiteral("/ridira/apps") : QStringLiteral("/emails"), id);
            co_await going;
        }
    };
    run(self, id, ridira);
}

QString AppShellState::themeToggleTooltip() const {
    const ThemeState* theme = ThemeState::of(this);
    return theme && theme->dark() ? QStringLiteral("Switch to light theme")
                                  : QStringLiteral("Switch to dark theme");
}

// Without a theme object the current theme counts as light, as in themeToggleTooltip, so the first
// flip goes to dark. Preview mode writes the choice to the view-state store; live mode saves it
// through the session.
void AppShellState::toggleTheme() {
    ThemeState* theme = ThemeState::of(this);
    const ThemeChoice next = theme && theme->dark() ? ThemeChoice::Light : ThemeChoice::Dark;
    if (!session_) {
        if (viewState_) {
            ViewStateSettings s;
            s.theme = next;
            viewState_->settings(s);
        }
        return;
    }
    QPointer<AppShellState> self = this;
    auto run = [](QPointer<AppShellState> self, ThemeChoice next) -> QCoro::Task<void> {
        if (!self || !self->session_)
            co_return;
        auto saving = self->session_->setTheme(next);
        try {
            co_await saving;
        } catch (...) {
            if (self)
                Q_EMIT self->notice(safeFailureText(std::current_exception()));
        }
    };
    run(self, next);
}

void AppShellState::logout() {
    // Signing out returns preview mode to its sample data, in both modes.
    if (scope_)
        scope_->read(previewStateProvider).reset();
    QPointer<AppShellState> self = this;
    auto run = [](QPointer<AppShellState> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The server's answer is awaited before the sign-in page opens, so the router moves only
        // after the session's own sign-out has finished or failed.
        if (self->session_) {
            auto out = self->session_->logout();
            try {
                co_await out;
            } catch (...) {
                // Signing out locally always happens; the server's answer does not matter.
            }
        } else if (self->viewState_) {
            self->viewState_->logout();
        }
        if (self && self->router_)
            self->router_->go(QStringLiteral("/login"));
    };
    run(self);
}

} // namespace cr
