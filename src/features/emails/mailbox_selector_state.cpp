/*
 * Answers the mailbox picker from one of two sources, the session or the view state store, chosen
 * by the scope's live flag on each call. It keeps no copy of either: a change in one of them is
 * passed on as a signal, and the properties are then read again. The scope has to be set first,
 * since a choice is refused without it.
 */
#include "features/emails/mailbox_selector_state.h"

#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "features/emails/mail_contacts.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

namespace cr {

void MailboxSelectorState::classBegin() {
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void MailboxSelectorState::componentComplete() {
    // A parent set after creation can bring the scope only now.
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void MailboxSelectorState::setScope(ProviderScope* scope) {
    // The old connections are cut first, or setting a scope again would signal twice for one
    // change.
    for (const auto& c : watches_)
        disconnect(c);
    watches_.clear();
    scope_ = scope;
    if (!scope_)
        return;
    // Both sources are watched whatever the mode, so the connections need not follow the live
    // flag.
    watches_ << connect(&scope_->read(sessionProvider), &SessionController::changed, this,
                        &MailboxSelectorState::changed);
    watches_ << connect(&scope_->read(viewStateProvider), &ViewStateStore::changed, this,
                        &MailboxSelectorState::changed);
    Q_EMIT changed();
}

bool MailboxSelectorState::liveMode() const { return scope_ && scope_->read(liveModeProvider); }

QString MailboxSelectorState::current() const {
    if (!scope_)
        return {};
    return liveMode() ? scope_->read(sessionProvider).state().mailbox : scope_->read(viewStateProvider).state().mailbox;
}

QString MailboxSelectorState::workspace() const {
    if (!scope_)
        return {};
    return liveMode() ? scope_->read(sessionProvider).state().workspace
                      : scope_->read(viewStateProvider).state().workspace;
}

QString MailboxSelectorState::tooltip() const {
    if (scope_ && !liveMode())
        return QStringLiteral("Mailbox: ") + scope_->read(viewStateProvider).state().mailbox;
    return QStringLiteral("Mailbox: ") +
           (scope_ ? scope_->read(sessionProvider).state().mailboxAddress() : QStringLiteral("Choose mailbox"));
}

QVariantList MailboxSelectorState::options() const {
    if (!scope_)
        return {};
    if (liveMode())
        return MailContacts().mailboxOptions(const_cast<MailboxSelectorState*>(this));
    QVariantList out;
    for (const QString& address : {sample::primaryMailbox, sample::secondMailbox})
        out << QVariant(QVariantMap{{QStringLiteral("id"), address}, {QStringLiteral("label"), address}});
    return out;
}

bool MailboxSelectorState::choose(const QString& openedInWorkspace, const QString& id) {
    if (!scope_ || id.isEmpty())
        return false;
    if (liveMode())
        return MailContacts().chooseMailbox(this, openedInWorkspace, id);
    ViewStateStore& store = scope_->read(viewStateProvider);
    // The workspace may have switched while the picker was open, and the id would then come from
    // the other workspace's list.
    if (store.state().workspace != openedInWorkspace)
        return false;
    bool listed = false;
    for (const QVariant& option : options())
        listed = listed || option.toMap().value(QStringLiteral("id")).toString() == id;
    if (!listed)
        return false;
    store.settings({.mailbox = id});
    // The nullopt takes the open message out of the address, as it belongs to the mailbox being
    // left. The result is not looked at, so true means that the mailbox was stored.
    auto updating = ViewLinks::update(scope_->read(routerProvider),
                                      {{QStringLiteral("mailbox"), id}, {QStringLiteral("message"), std::nullopt}});
    Q_UNUSED(updating);
    return true;
}

} // namespace cr
