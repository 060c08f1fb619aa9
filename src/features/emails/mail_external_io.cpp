/*
 * Passes links, text and new mail windows to the desktop. A link goes to the UrlLauncher found
 * through the provider scope, or else to QDesktopServices. A mail window is this same executable
 * started again with a link as its argument: mailWindowLink builds that link and openMailWindow
 * accepts only an address of that path before it starts the process.
 */
#include "features/emails/mail_external_io.h"

#include "build_config.h"

#include "core/api/api_failure.h"
#include "core/launch_flags.h"
#include "core/native/native_components.h"
#include "core/startup_providers.h"
#include "core/url_form.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <stdexcept>

namespace cr::mail {

bool openExternal(ProviderScope* scope, const QUrl& url) {
    // A null scope, a scope without components and components without a launcher all end in the
    // same fallback below.
    const NativeComponents* components = scope ? scope->read(nativeComponentsProvider).components : nullptr;
    UrlLauncher* launcher = components ? components->urlLauncher() : nullptr;
    return launcher ? launcher->launch(url) : QDesktopServices::openUrl(url);
}

void copyText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString mailWindowLink(const QString& workspace, const QString& mailbox, const QString& messageId) {
    urlform::QueryItems query{{QStringLiteral("workspace"), workspace},
                              {QStringLiteral("mailbox"), mailbox},
                              {QStringLiteral("message"), messageId},
                              {QStringLiteral("mailWindow"), QStringLiteral("1")}};
    return QStringLiteral("/emails?") + urlform::encodeQuery(query);
}

QCoro::Task<void> openMailWindow(QString link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty() ||
        url.path() != QLatin1String("/emails"))
        throw std::invalid_argument("Invalid mail window");
    const QStringList arguments{flag::mailWindow, link};
#if CR_DEVELOPMENT_BUILD
    // With the variable set, a development build appends the flag and the link, one per line, and
    // returns before a process is started.
    const QByteArray log = qgetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
    if (!log.isEmpty()) {
        QFile f(QString::fromLocal8Bit(log));
        if (!f.open(QIODevice::Append) || f.write((arguments.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0)
            throw ApiFailure(failure::genericAction, 0);
        co_return;
    }
#endif
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments);
    // The window reads nothing from this process: it must not share its standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw ApiFailure(failure::genericAction, 0);
    // Without the development block this is the only coroutine keyword in the body, so it is
    // needed for the function to return a Task.
    co_return;
}

} // namespace cr::mail
