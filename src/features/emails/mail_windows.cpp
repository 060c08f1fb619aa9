#include "features/emails/mail_windows.h"

#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_external_io.h"
#include "features/emails/mail_notice.h"
#include "navigation/app_context.h"

namespace cr {

void MailWindows::openMessage(QObject* context, const QString& messageId) {
    open(QPointer<QObject>(context), messageId);
}

QCoro::Task<void> MailWindows::open(QPointer<QObject> context, QString messageId) {
    ProviderScope* scope = context ? AppContext::scopeOf(context) : nullptr;
    if (!scope || messageId.isEmpty())
        co_return;
    const LiveSession& session = scope->read(sessionProvider).state();
    const QString link = mail::mailWindowLink(session.workspace, session.mailbox, messageId);
    std::exception_ptr error;
    try {
        co_await mail::openMailWindow(link);
    } catch (...) {
        error = std::current_exception();
    }
    // The argument error of a refused link is no message for the user: safeFailureText gives the
    // generic text for anything but an ApiFailure.
    if (error && context)
        mailNotice(context, safeFailureText(error));
}

} // namespace cr
