#pragma once

// What the mail client hands to the desktop: links opened in the system browser or mail program,
// texts put on the clipboard, and mail windows started as processes of their own.

#include "core/providers.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace cr::mail {

// Opens the address outside through the registered URL launcher (the desktop's own without one).
bool openExternal(ProviderScope* scope, const QUrl& url);
void copyText(const QString& text);

// "/emails?workspace=..&mailbox=..&message=..&mailWindow=1".
QString mailWindowLink(const QString& workspace, const QString& mailbox, const QString& messageId);
// Starts this program again, detached, with "--mail-window" and the link. Fails with "Invalid mail
// window" for anything but a bare /emails address, and with the generic text when it cannot start.
// Tests set CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG to a file that receives the arguments instead.
QCoro::Task<void> openMailWindow(QString link);

} // namespace cr::mail
