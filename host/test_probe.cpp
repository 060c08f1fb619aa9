#include "test_probe.h"

#include "build_config.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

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

QQuickWindow* window() {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(w))
            return quick;
    return nullptr;
}

// The first shown element of that accessible name that passes the check.
QAccessibleInterface* findShown(const QString& name, const std::function<bool(QAccessibleInterface*)>& check) {
    QQuickWindow* w = window();
    QAccessible::setActive(true);
    std::function<QAccessibleInterface*(QAccessibleInterface*)> find = [&](QAccessibleInterface* i) {
        if (!i || i->state().invisible)
            return static_cast<QAccessibleInterface*>(nullptr);
        if (i->text(QAccessible::Name) == name && check(i))
            return i;
        for (int c = 0; c < i->childCount(); ++c)
            if (QAccessibleInterface* found = find(i->child(c)))
                return found;
        return static_cast<QAccessibleInterface*>(nullptr);
    };
    return w ? find(QAccessible::queryAccessibleInterface(w)) : nullptr;
}

// "type <name><tab><text>": focuses the shown field of that accessible name and types the text into
// it as key presses.
void type(const QString& name, const QString& text) {
    QAccessibleInterface* field = findShown(name, [](QAccessibleInterface* i) { return i->role() == QAccessible::EditableText; });
    auto* item = field ? qobject_cast<QQuickItem*>(field->object()) : nullptr;
    if (!item) {
        say(QStringLiteral("no field ") + name);
        return;
    }
    item->forceActiveFocus();
    for (const QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(item->window(), &down);
        QGuiApplication::sendEvent(item->window(), &up);
    }
    say(QStringLiteral("typed ") + name);
}

// "press <name>": the first shown control of that accessible name, pressed as assistive tools do.
void press(const QString& name) {
    QAccessibleInterface* target = findShown(name, [](QAccessibleInterface* i) {
        return i->actionInterface() &&
               i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction());
    });
    if (!target) {
        say(QStringLiteral("no control ") + name);
        return;
    }
    target->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    say(QStringLiteral("pressed ") + name);
}

// CORVANE_RIDIRA_TEST_PROBE_TEXTS=1: "texts <pid>: <a> | <b> | ..." whenever the shown texts change,
// in the order of the item tree. The pid tells apart the lines of a mail window that this process
// started, which writes to the same output.
void reportTexts() {
    if (qEnvironmentVariable("CORVANE_RIDIRA_TEST_PROBE_TEXTS") != QLatin1String("1"))
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, timer, [last] {
        QQuickWindow* w = window();
        if (!w)
            return;
        QStringList texts;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item || !item->isVisible() || item->opacity() <= 0)
                return;
            // A mail body is drawn, not a text item: its document's text is what it shows.
            const char* property = item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ? "text"
                                   : item->inherits("cr::MailBodyView") ? "plainText"
                                                                        : nullptr;
            if (property) {
                const QString text = item->property(property).toString().simplified();
                if (!text.isEmpty())
                    texts << text;
            }
            // A web page's texts are not items; the web engine's own items are not walked.
            if (item->inherits("QQuickWebEngineView"))
                return;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(w->contentItem());
        const QString joined = texts.join(QStringLiteral(" | "));
        if (joined == *last)
            return;
        *last = joined;
        say(QStringLiteral("texts %1: ").arg(QCoreApplication::applicationPid()) + joined);
    });
    timer->start(250);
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
        for (const QString& command : input.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (command.trimmed() == QLatin1String("close") && wm)
                wm->close();
            else if (command.startsWith(QLatin1String("press ")))
                press(command.mid(6).trimmed());
            else if (command.startsWith(QLatin1String("type ")))
                type(command.mid(5).section(QLatin1Char('\t'), 0, 0), command.section(QLatin1Char('\t'), 1));
        }
    });
    reportTexts();
}

void probeReady() {
    if (probeEnabled())
        say(QStringLiteral("ready"));
}

} // namespace cr::host
