#include "test_probe.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace cr::host {

namespace {
bool probeEnabled() {
#if CR_DEVELOPMENT_BUILD
    return qEnvironmentVariable("CORVANE_RIDIRA_TEST_PROBE") == QLatin1String("1");
#else
    return false;
#endif
}

void say(const QString& line) {
    std::fputs(qPrintable(QStringLiteral("probe: ") + line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

void installTestProbe(NativeComponents& components) {
    if (!probeEnabled())
        return;
    say(QStringLiteral("components ") + components.names().join(QLatin1Char(',')));
    if (auto* links = components.appLinks())
        QObject::connect(links->incomingLinks(), &LinkStream::linkArrived, QCoreApplication::instance(),
                         [](const QUrl& link) { say(QStringLiteral("link ") + link.toString()); });
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    WindowManager* wm = components.windowManager();
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [notifier, wm] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        const QString input = QString::fromUtf8(buffer, n);
        for (const QString& command : input.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (command.trimmed() == QLatin1String("close") && wm)
                wm->close();
    });
}

void probeReady() {
    if (probeEnabled())
        say(QStringLiteral("ready"));
}

} // namespace cr::host
