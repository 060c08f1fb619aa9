/*
 * Drives the main window, opens links, reads the primary screen and asks the user for files and
 * folders. A show or focus request is held until the view has its root object, then carried out
 * once. A request for files goes first to the desktop portal over the session bus; if that could
 * not be reached, it goes to Qt Quick's own dialog where a fallback is set, and otherwise throws.
 * Dialogs and portal requests both report through one signal of their object, so each waiting
 * coroutine checks that the answer is its own. Cancelling gives an empty result, while a failure
 * is an exception.
 */
#include "host_components_io.h"

#include "kit/theme/app_theme.h"
#include "kit/theme/theme_state.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <memory>

#include <stdexcept>
#include <utility>

namespace cr::host {

QuickWindowManager::QuickWindowManager(QQuickView* view, QObject* parent)
    : WindowManager(parent), view_(view) {
    // Sent on each change of state, so going from normal to minimized reports false again;
    // listeners may get the same value twice.
    connect(view, &QWindow::windowStateChanged, this,
            [this](Qt::WindowState state) { Q_EMIT maximizedChanged(state == Qt::WindowMaximized); });
    // A show or focus asked for before the root view exists waits for it, so the window is mapped
    // with its first frame ready instead of blank.
    connect(view, &QQuickView::statusChanged, this, [this](QQuickView::Status status) {
        // Loading and failed states leave the requests pending: a view whose source fails is not
        // shown from here.
        if (status != QQuickView::Ready)
            return;
        // The flag is cleared before the call, so a later Ready does not show the window again.
        // Showing comes before focusing, as a window has to be on screen to be activated.
        if (std::exchange(showPending_, false))
            show();
        if (std::exchange(focusPending_, false))
            focus();
    });
}

// Nothing is awaited here: the options are applied during the call and the returned task is
// already finished. The waiting itself is done by show(), through showPending_.
QCoro::Task<void> QuickWindowManager::waitUntilReadyToShow(WindowOptions options) {
    if (view_) {
        // Flags are only added. With titleBarHidden false the view keeps the flags it has.
        if (options.titleBarHidden)
            view_->setFlags(view_->flags() | Qt::FramelessWindowHint | Qt::Window);
        view_->setTitle(options.title);
        view_->setMinimumSize(options.minimumSize);
        view_->resize(options.size);
    }
    co_return;
}

void QuickWindowManager::show() {
    if (!view_)
        return;
    if (!view_->rootObject()) {
        showPending_ = true;
        return;
    }
    // show() alone leaves a minimized window minimized. showNormal() restores it, but is kept to
    // this case because it would also undo a maximized state.
    if (view_->windowStates() & Qt::WindowMinimized)
        view_->showNormal();
    else
        view_->show();
}

// Early requests share one flag, so several of them end in a single activation. requestActivate()
// only asks: the window manager may decline.
void QuickWindowManager::focus() {
    if (view_ && !view_->rootObject()) {
        focusPending_ = true;
        return;
    }
    if (view_)
        view_->requestActivate();
}
void QuickWindowManager::minimize() {
    if (view_)
        view_->showMinimized();
}
void QuickWindowManager::maximize() {
    if (view_)
        view_->showMaximized();
}
void QuickWindowManager::unmaximize() {
    if (view_)
        view_->showNormal();
}
void QuickWindowManager::close() {
    if (view_)
        view_->close();
}
// The states are a set of flags, so the maximized one is tested by itself and not by comparing the
// whole value.
bool QuickWindowManager::isMaximized() const {
    return view_ && (view_->windowStates() & Qt::WindowMaximized);
}
// The window system takes over the move and follows the pointer; no positions are set here. It has
// to be asked while the mouse button is held down.
void QuickWindowManager::startDragging() {
    if (view_)
        view_->startSystemMove();
}

// One edge resizes along one axis; two adjacent ones, such as top and left together, mean the
// corner between them.
void QuickWindowManager::startResizing(Qt::Edges edges) {
    if (view_)
        view_->startSystemResize(edges);
}

// True means that the request was passed on, not that the link was in fact opened by another
// program.
bool DesktopUrlLauncher::launch(const QUrl& url) { return QDesktopServices::openUrl(url); }

// With no screen connected there is no primary one; callers then get an empty rectangle and must
// not place a window by it.
QRect GuiScreenInformation::availableGeometry() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

qreal GuiScreenInformation::devicePixelRatio() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

namespace {
// The call goes to the desktop object under the chooser interface, but the user's choice arrives
// later as a signal of a separate request object, under the request interface.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");

// The portal's filter list, a(sa(us)): each filter a name and its glob patterns (kind 0).
struct PortalFilterPattern {
    // Has to stay an unsigned 32-bit number: it is the u of the signature, and another integer
    // type would change what is sent.
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterPattern> patterns;
};

// The order of the fields and the enclosing structure make up (us); without the structure calls
// they would be written as two loose values.
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilterPattern& p) {
    out.beginStructure();
    out << p.kind << p.pattern;
    out.endStructure();
    return out;
}
// Nothing here reads a filter back, but registering a type with Qt D-Bus takes both operators.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilterPattern& p) {
    in.beginStructure();
    in >> p.kind >> p.pattern;
    in.endStructure();
    return in;
}
// Writes (sa(us)), the inner list through the operator for patterns above. A filter "Images" with
// *.png goes out as ("Images", [(0, "*.png")]).
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& f) {
    out.beginStructure();
    out << f.name << f.patterns;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& f) {
    in.beginStructure();
    in >> f.name >> f.patterns;
    in.endStructure();
    return in;
}

} // namespace
} // namespace cr::host

// The macro has to stand at global scope, so the namespace is closed before it and opened again
// after.
Q_DECLARE_METATYPE(cr::host::PortalFilterPattern)
Q_DECLARE_METATYPE(cr::host::PortalFilter)

namespace cr::host {

namespace {

QVariant portalFilters(const QList<FileFilter>& filters) {
    // Runs once, on the first call. Qt D-Bus can only send types it knows, so the registration has
    // to be done before the returned variant is put into a message.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterPattern>();
        qDBusRegisterMetaType<QList<PortalFilterPattern>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
    QList<PortalFilter> out;
    for (const FileFilter& f : filters) {
        PortalFilter pf{f.name, {}};
        for (const QString& pattern : f.patterns)
            pf.patterns.append(PortalFilterPattern{0, pattern});
        out.append(pf);
    }
    return QVariant::fromValue(out);
}

// Called from coroutines, so the exception reaches whoever awaits their task. The detail is the
// reason askPortal gave.
[[noreturn]] void noFolderPicker(const QString& detail) {
    throw std::runtime_error(
        ("The folder picker is not available: no desktop portal answered (" + detail + ").").toStdString());
}
[[noreturn]] void noFileDialog(const QString& detail) {
    throw std::runtime_error(
        ("The file dialog is not available: no desktop portal answered (" + detail + ").").toStdString());
}

// The local paths of a portal's answer; a place that is not on this computer is refused.
QStringList localPathsOf(const QStringList& uris, const char* what) {
    // One place that is not local refuses the whole answer. An empty list comes back empty, so
    // callers that take the first entry check for that beforehand.
    QStringList out;
    for (const QString& uri : uris) {
        const QUrl chosen(uri);
        if (!chosen.isLocalFile())
            throw std::runtime_error(std::string("The ") + what + " is not on this computer.");
        out << chosen.toLocalFile();
    }
    return out;
}

// "Name (*.png *.jpg)", the form Qt Quick's dialogs take.
QStringList quickNameFilters(const QList<FileFilter>& filters) {
    QStringList out;
    // Both arguments are filled in together, so a %2 within a filter's name stays plain text.
    for (const FileFilter& f : filters)
        out << QStringLiteral("%1 (%2)").arg(f.name, f.patterns.join(QLatin1Char(' ')));
    return out;
}

// The items of the window's popups: Qt Quick's dialogs draw theirs there.
QList<QQuickItem*> popupItemsOf(QQuickView* view) {
    // These classes are private to Qt Quick, so they are recognised by name. The overlay can also
    // hold items that dim the window, hence the second check.
    QList<QQuickItem*> out;
    for (QQuickItem* layer : view->contentItem()->childItems())
        if (layer->inherits("QQuickOverlay"))
            for (QQuickItem* item : layer->childItems())
                if (item->inherits("QQuickPopupItem"))
                    out << item;
    return out;
}

// Qt Quick's own dialogs take their colours from the palette: given the theme's, they read in the
// dark theme as in the light one.
void themePopup(QQuickItem* popup, ThemeState* theme) {
    auto* palette = popup ? popup->property("palette").value<QObject*>() : nullptr;
    if (!palette || !theme)
        return;
    // Each colour group: a window that is not active draws with the inactive one.
    QList<QObject*> groups{palette};
    for (const char* group : {"active", "inactive", "disabled"})
        if (auto* g = palette->property(group).value<QObject*>())
            groups << g;
    // Writes one theme colour into one role of every group found. The colour is copied, not bound:
    // a later change of theme does not reach the popup until this runs again.
    const auto set = [&](const char* role, ThemeRole from) {
        for (QObject* g : groups)
            g->setProperty(role, theme->colorOf(from));
    };
    set("window", ThemeRole::surfaceContainerHigh);
    set("windowText", ThemeRole::onSurface);
    set("base", ThemeRole::surface);
    set("alternateBase", ThemeRole::surfaceContainerLow);
    set("text", ThemeRole::onSurface);
    set("button", ThemeRole::surfaceContainerHighest);
    set("buttonText", ThemeRole::onSurface);
    set("brightText", ThemeRole::onPrimary);
    set("highlight", ThemeRole::primaryContainer);
    set("highlightedText", ThemeRole::onPrimaryContainer);
    set("light", ThemeRole::surfaceContainerLowest);
    set("midlight", ThemeRole::surfaceContainerLow);
    set("mid", ThemeRole::outlineVariant);
    set("dark", ThemeRole::outline);
    set("shadow", ThemeRole::shadow);
    set("placeholderText", ThemeRole::onSurfaceVariant);
    set("toolTipBase", ThemeRole::inverseSurface);
    set("toolTipText", ThemeRole::onInverseSurface);
    set("link", ThemeRole::primary);
    set("linkVisited", ThemeRole::primary);
}

// The dialog and every part of it: parts that set one colour of their own (its header and footer)
// no longer take the others from the dialog.
void themeItems(QQuickItem* item, ThemeState* theme) {
    themePopup(item, theme);
    // The path bar's background is drawn white whatever the palette says.
    if (theme && item->inherits("QQuickFolderBreadcrumbBar"))
        if (auto* background = item->property("background").value<QQuickItem*>())
            background->setProperty("color", theme->colorOf(ThemeRole::surface));
    // Reaches only the items that exist at this moment; those created later need another pass.
    for (QQuickItem* child : item->childItems())
        themeItems(child, theme);
}

} // namespace

QuickFileDialogs::QuickFileDialogs(QQuickView* view, QObject* parent) : QObject(parent), view_(view) {}

// sender() is the dialog whose signal is being handled. Passing it on lets each waiting ask() tell
// its own dialog from another.
void QuickFileDialogs::dialogAnswered() {
    Q_EMIT finished(sender());
}

// Gives the chosen local paths, or nullopt if the dialog was dismissed; throws if the window is
// not open or the dialog cannot be built. The arguments are taken by value because the coroutine
// still runs after the caller's own may be gone.
QCoro::Task<std::optional<QStringList>>
QuickFileDialogs::ask(Mode mode, QString title, QList<FileFilter> filters, QString suggestedName) {
    if (!view_ || !view_->engine() || !view_->rootObject())
        throw std::runtime_error("No file dialog can be shown: the window is not open.");
    // A qrc: source is loaded on the spot, so the object can be created without waiting for the
    // component. Errors in it show up as a null object below.
    QQmlComponent component(view_->engine(),
                            QUrl(mode == Mode::Folder
                                     ? QStringLiteral("qrc:/corvane_ridira_host/QuickFolderDialog.qml")
                                     : QStringLiteral("qrc:/corvane_ridira_host/QuickFileDialog.qml")));
    QVariantMap initial;
    initial.insert(QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow*>(view_.data())));
    const QUrl home = QUrl::fromLocalFile(QDir::homePath());
    initial.insert(QStringLiteral("currentFolder"), home);
    if (!title.isEmpty())
        initial.insert(QStringLiteral("title"), title);
    if (mode != Mode::Folder) {
        initial.insert(QStringLiteral("mode"), mode == Mode::SaveFile    ? QStringLiteral("save")
                                               : mode == Mode::OpenFiles ? QStringLiteral("openMany")
                                                                         : QStringLiteral("open"));
        if (!filters.isEmpty())
            initial.insert(QStringLiteral("nameFilters"), quickNameFilters(filters));
        // The name is placed in the home folder: report.pdf for a home of /home/me becomes the
        // file URL of /home/me/report.pdf.
        if (!suggestedName.isEmpty())
            initial.insert(QStringLiteral("suggestedFile"),
                           QUrl::fromLocalFile(QDir(QDir::homePath()).filePath(suggestedName)));
    }
    // The coroutine owns the dialog, which therefore lives until its answer has been read and is
    // destroyed on every way out, exceptions included.
    std::unique_ptr<QObject> dialog(
        component.createWithInitialProperties(initial, view_->engine()->rootContext()));
    if (!dialog)
        throw std::runtime_error(
            ("The file dialog could not be built: " + component.errorString()).toStdString());
    QObject* asked = dialog.get();
    // The signal is declared in QML and has no C++ member to point to, hence the connection by
    // name. It is made before opening, so that no answer is missed.
    QObject::connect(asked, SIGNAL(answered()), this, SLOT(dialogAnswered()));
    // open() does not hand back the popup it creates, so the popup is found as the one that was
    // not there before.
    const QList<QQuickItem*> before = popupItemsOf(view_.data());
    QMetaObject::invokeMethod(asked, "open");
    for (QQuickItem* popup : popupItemsOf(view_.data()))
        if (!before.contains(popup)) {
            // The popup is also the context of the timer below, so the second pass is dropped if
            // the popup is destroyed first.
            ThemeState* theme = ThemeState::ofEngine(view_->engine());
            themeItems(popup, theme);
            // Parts made once the dialog shows its folder (the path bar) come a turn later.
            QTimer::singleShot(0, popup, [popup, theme] { themeItems(popup, theme); });
        }
    // Listeners run before the wait below begins, so the dialog's answer has to come in a later
    // turn of the event loop.
    Q_EMIT opened(asked);
    // The dialog answers once, accepted or rejected.
    QObject* done = nullptr;
    // finished is shared by all dialogs of this object. With A and B open, an answer to B wakes
    // A's loop too, which sees another dialog and waits on.
    while (done != asked)
        done = co_await qCoro(this, &QuickFileDialogs::finished);
    if (!dialog->property("wasAccepted").toBool())
        co_return std::nullopt;
    QStringList paths;
    for (const QVariant& v : dialog->property("chosen").toList())
        paths << v.toUrl().toLocalFile();
    co_return paths;
}

// Receives the Response of every subscribed request: a result code, then a map of results. A
// message with fewer arguments is recorded as well, since its request would otherwise wait on.
void PortalFileSelector::portalResponse(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    PortalAnswer answer;
    answer.reached = true;
    if (args.size() >= 2) {
        answer.response = args.at(0).toUInt();
        const QVariantMap results = qdbus_cast<QVariantMap>(args.at(1));
        answer.uris = qdbus_cast<QStringList>(results.value(QStringLiteral("uris")));
    }
    // Filed under the request's path, which keeps parallel requests apart, and stored before the
    // signal, so that a request not yet waiting still finds it.
    answers_.insert(message.path(), answer);
    Q_EMIT portalAnswered(message.path());
}

// Leaves reached untouched: only portalResponse sets it, and the callers choose between the
// portal's answer and the fallback by it.
PortalFileSelector::PortalAnswer PortalFileSelector::unreached(const QString& detail) {
    PortalAnswer answer;
    answer.unreachedDetail = detail;
    return answer;
}

// Makes one request and waits, without a time limit, for the user's choice. A missing bus or a
// failed call is returned as an unreached answer rather than thrown, so the caller can still turn
// to its fallback.
QCoro::Task<PortalFileSelector::PortalAnswer> PortalFileSelector::askPortal(QString method, QString title,
                                                                            QVariantMap options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return unreached(QStringLiteral("no session bus"));
    // Subscribe to the answer before asking, under the request path the portal will use.
    const QString token = QStringLiteral("cr%1").arg(QRandomGenerator::global()->generate());
    // The portal builds the path from the caller's bus name, without its colon and with dots as
    // underscores. For :1.42 and token cr7 the path ends in /request/1_42/cr7.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    const auto subscribe = [&](const QString& path) {
        bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                    SLOT(portalResponse(QDBusMessage)));
    };
    const auto unsubscribe = [&](const QString& path) {
        bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                       SLOT(portalResponse(QDBusMessage)));
    };
    subscribe(expected);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface, method);
    // Tells the portal to use this token in the request's path; without it the path subscribed to
    // above would not match.
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    call << QString() << title << options;
    // This reply only confirms the request and names its object; the choice comes later through
    // portalResponse. The call is asynchronous, so the window keeps working meanwhile.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    // No request came about, so no Response will follow and the subscription is dropped.
    if (reply.isError()) {
        unsubscribe(expected);
        co_return unreached(reply.error().message());
    }
    // Older portals choose the request path themselves.
    const QString handle = reply.value().path();
    if (handle != expected)
        subscribe(handle);
    // Looks before it waits, as the answer may have arrived ahead of the reply. The signal also
    // fires for other requests, so the paths are checked again after each one.
    while (!answers_.contains(handle) && !answers_.contains(expected))
        co_await qCoro(this, &PortalFileSelector::portalAnswered);
    // take() removes the entry it returns, and the line after clears one left under the other
    // path, so answers_ does not grow with each request.
    const PortalAnswer answer = answers_.contains(handle) ? answers_.take(handle) : answers_.take(expected);
    answers_.remove(expected);
    unsubscribe(expected);
    if (handle != expected)
        unsubscribe(handle);
    co_return answer;
}

// Gives nullopt when the user cancels. Without a title the portal is given a default one, while
// the fallback dialog gets the empty title and keeps its own.
QCoro::Task<std::optional<QString>> PortalFileSelector::pickFolder(QString title) {
    QVariantMap options;
    // Turns the portal's OpenFile call into a choice of folders instead of files.
    options.insert(QStringLiteral("directory"), true);
    const PortalAnswer answer = co_await askPortal(
        QStringLiteral("OpenFile"), title.isEmpty() ? QStringLiteral("Choose a folder") : title, options);
    // Only an unreached portal leads to the fallback. A cancelled portal dialog counts as an
    // answer, so the user is not asked a second time.
    if (!answer.reached) {
        if (!fallback_)
            noFolderPicker(answer.unreachedDetail);
        QPointer<QuickFileDialogs> fallback = fallback_;
        const QList<FileFilter> none;
        const std::optional<QStringList> chosen =
            co_await fallback->ask(QuickFileDialogs::Mode::Folder, title, none, QString());
        if (!chosen || chosen->isEmpty())
            co_return std::nullopt;
        co_return chosen->first();
    }
    if (answer.response == 1)
        co_return std::nullopt; // cancelled
    // Code 0 is success and 2 an end for some other reason. A success without a place is refused
    // too, as first() below needs an entry.
    if (answer.response != 0 || answer.uris.isEmpty())
        throw std::runtime_error("The folder picker failed.");
    co_return localPathsOf({answer.uris.first()}, "chosen folder").first();
}

// Cancelling gives an empty list, not an error, both from the portal and from the fallback dialog.
QCoro::Task<QStringList> PortalFileSelector::openFiles(QString title, QList<FileFilter> filters,
                                                       bool multiple) {
    QVariantMap options;
    options.insert(QStringLiteral("multiple"), multiple);
    if (!filters.isEmpty())
        options.insert(QStringLiteral("filters"), portalFilters(filters));
    const QString shownTitle =
        title.isEmpty() ? (multiple ? QStringLiteral("Choose files") : QStringLiteral("Choose a file"))
                        : title;
    const PortalAnswer answer = co_await askPortal(QStringLiteral("OpenFile"), shownTitle, options);
    if (!answer.reached) {
        if (!fallback_)
            noFileDialog(answer.unreachedDetail);
        QPointer<QuickFileDialogs> fallback = fallback_;
        const std::optional<QStringList> chosen = co_await fallback->ask(
            multiple ? QuickFileDialogs::Mode::OpenFiles : QuickFileDialogs::Mode::OpenFile, shownTitle,
            filters, QString());
        co_return chosen.value_or(QStringList());
    }
    if (answer.response == 1)
        co_return QStringList(); // cancelled
    // Unlike in pickFolder, a success without files passes here and comes back as an empty list,
    // the same as a cancel.
    if (answer.response != 0)
        throw std::runtime_error("The file dialog failed.");
    QStringList paths = localPathsOf(answer.uris, "chosen file");
    // Holds the result to one file even if the portal sends more: of three paths the first is
    // kept. All were checked to be local before the cut.
    if (!multiple && paths.size() > 1)
        paths = paths.mid(0, 1);
    co_return paths;
}

// Only finds out where to save; nothing is created or written here. Cancelling gives nullopt.
QCoro::Task<std::optional<QString>> PortalFileSelector::saveLocation(QString title, QString suggestedName) {
    QVariantMap options;
    if (!suggestedName.isEmpty())
        options.insert(QStringLiteral("current_name"), suggestedName);
    const QString shownTitle = title.isEmpty() ? QStringLiteral("Save file") : title;
    const PortalAnswer answer = co_await askPortal(QStringLiteral("SaveFile"), shownTitle, options);
    // The suggested name goes along to the fallback, where ask() places it in the home folder.
    if (!answer.reached) {
        if (!fallback_)
            noFileDialog(answer.unreachedDetail);
        QPointer<QuickFileDialogs> fallback = fallback_;
        const QList<FileFilter> none;
        const std::optional<QStringList> chosen =
            co_await fallback->ask(QuickFileDialogs::Mode::SaveFile, shownTitle, none, suggestedName);
        if (!chosen || chosen->isEmpty())
            co_return std::nullopt;
        co_return chosen->first();
    }
    if (answer.response == 1)
        co_return std::nullopt; // cancelled
    // An empty list counts as a failure here, since one place is taken from it below.
    if (answer.response != 0 || answer.uris.isEmpty())
        throw std::runtime_error("The file dialog failed.");
    co_return localPathsOf({answer.uris.first()}, "chosen place").first();
}

} // namespace cr::host
