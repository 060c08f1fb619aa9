/*
 * Supplies a contacts view with its request paths and mailbox choices, and carries out a switch to
 * another mailbox. Everything is read afresh from the scope found through the given context
 * object, so nothing is stored between calls. A switch is first checked against the current
 * workspace and mailbox list, then made in the session, and only then written to the route.
 */
#include "features/emails/mail_contacts.h"

#include "core/session/session_controller.h"
#include "core/url_form.h"
#include "features/emails/mail_presentation.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

namespace cr {

namespace mail {

// A non-empty folder id wins over the role, and with neither the role is inbox. Without an id, the
// folder "sent" gives folderRole "sent" and position "0"; the list thus starts at the top.
QString mailContactsPath(const QString& base, const std::optional<QString>& folderId,
                         const std::optional<QString>& folder) {
    urlform::QueryItems query;
    if (folderId && !folderId->isEmpty())
        query.append({QStringLiteral("folderId"), *folderId});
    else
        query.append({QStringLiteral("folderRole"), folder && !folder->isEmpty() ? *folder : QStringLiteral("inbox")});
    query.append({QStringLiteral("position"), QStringLiteral("0")});
    return base + QLatin1Char('?') + urlform::encodeQuery(query);
}

} // namespace mail

namespace {

// Points into the session controller's own state instead of copying it, so use it at once and do
// not keep it. It is null without a scope.
const LiveSession* sessionOf(QObject* context) {
    ProviderScope* scope = AppContext::scopeOf(context);
    return scope ? &scope->read(sessionProvider).state() : nullptr;
}

} // namespace

QVariantMap MailContacts::sheet(QObject* context) const {
    ProviderScope* scope = AppContext::scopeOf(context);
    const LiveSession* session = sessionOf(context);
    // An empty map tells the view that there is no mailbox to build paths for.
    if (!scope || !session || session->workspace.isEmpty() || session->mailbox.isEmpty())
        return {};
    const Router& router = scope->read(routerProvider);
    const QString base = mail::mailBase(*session);
    return {{QStringLiteral("basePath"), base},
            {QStringLiteral("listPath"), mail::mailContactsPath(base, ViewLinks::value(router, QStringLiteral("folderId")),
                                                                ViewLinks::value(router, QStringLiteral("folder")))}};
}

QVariantList MailContacts::mailboxOptions(QObject* context) const {
    QVariantList out;
    const LiveSession* session = sessionOf(context);
    if (!session || !session->mailboxes.is_array())
        return out;
    // A missing or null member becomes an empty text, and other non-strings are written as JSON,
    // so an id of 42 becomes "42". chooseMailbox compares against this same form.
    auto text = [](const LiveSession::Json& v) {
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : v.is_null() ? QString()
                                                                                         : QString::fromStdString(v.dump());
    };
    for (const auto& m : session->mailboxes) {
        if (!m.is_object())
            continue;
        out << QVariant(QVariantMap{{QStringLiteral("id"), text(m.value("id", LiveSession::Json()))},
                                    {QStringLiteral("label"), text(m.value("address", LiveSession::Json()))}});
    }
    return out;
}

bool MailContacts::chooseMailbox(QObject* context, const QString& openedInWorkspace, const QString& id) const {
    ProviderScope* scope = AppContext::scopeOf(context);
    if (!scope || id.isEmpty())
        return false;
    SessionController& session = scope->read(sessionProvider);
    // The caller passes the workspace in which the chooser was opened; if another one is current
    // by now, the offered ids no longer apply and the choice is refused.
    if (session.state().workspace != openedInWorkspace)
        return false;
    bool listed = false;
    for (const QVariant& option : mailboxOptions(context))
        listed = listed || option.toMap().value(QStringLiteral("id")).toString() == id;
    if (!listed)
        return false;
    // Selecting comes before the route update, so a selection that throws leaves the route
    // untouched and returns false.
    try {
        session.selectMailbox(id);
    } catch (const std::exception&) {
        return false;
    }
    // The message, folder and position belong to the previous mailbox, so they are passed without
    // a value alongside the new id. The result is not examined: true reports the selection alone.
    auto updating = ViewLinks::update(scope->read(routerProvider), {{QStringLiteral("mailbox"), id},
                                                                    {QStringLiteral("message"), std::nullopt},
                                                                    {QStringLiteral("folder"), std::nullopt},
                                                                    {QStringLiteral("folderId"), std::nullopt},
                                                                    {QStringLiteral("position"), std::nullopt}});
    Q_UNUSED(updating);
    return true;
}

} // namespace cr
