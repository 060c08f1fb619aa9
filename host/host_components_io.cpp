#include "host_components_io.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickView>
#include <QRandomGenerator>
#include <QScreen>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace cr::host {

QuickWindowManager::QuickWindowManager(QQuickView* view, QObject* parent)
    : WindowManager(parent), view_(view) {
    connect(view, &QWindow::windowStateChanged, this,
            [this](Qt::WindowState state) { Q_EMIT maximizedChanged(state == Qt::WindowMaximized); });
    // A show or focus asked for before the root view exists waits for it, so the window is mapped
    // with its first frame ready instead of blank.
    connect(view, &QQuickView::statusChanged, this, [this](QQuickView::Status status) {
        if (status != QQuickView::Ready)
            return;
        if (std::exchange(showPending_, false))
            show();
        if (std::exchange(focusPending_, false))
            focus();
    });
}

QCoro::Task<void> QuickWindowManager::waitUntilReadyToShow(WindowOptions options) {
    if (view_) {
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
    if (view_->windowStates() & Qt::WindowMinimized)
        view_->showNormal();
    else
        view_->show();
}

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
bool QuickWindowManager::isMaximized() const {
    return view_ && (view_->windowStates() & Qt::WindowMaximized);
}
void QuickWindowManager::startDragging() {
    if (view_)
        view_->startSystemMove();
}

void QuickWindowManager::startResizing(Qt::Edges edges) {
    if (view_)
        view_->startSystemResize(edges);
}

bool DesktopUrlLauncher::launch(const QUrl& url) { return QDesktopServices::openUrl(url); }

QRect GuiScreenInformation::availableGeometry() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

qreal GuiScreenInformation::devicePixelRatio() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

namespace {
[[noreturn]] void noDialogs() {
    throw std::runtime_error("File dialogs are not available on this desktop.");
}
} // namespace

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
[[noreturn]] void noPortal(const QString& detail) {
    throw std::runtime_error(
        ("The folder picker is not available: no desktop portal answered (" + detail + ").").toStdString());
}
} // namespace

void PortalFileSelector::portalResponse(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    PortalAnswer answer;
    if (args.size() >= 2) {
        answer.response = args.at(0).toUInt();
        const QVariantMap results = qdbus_cast<QVariantMap>(args.at(1));
        answer.uris = qdbus_cast<QStringList>(results.value(QStringLiteral("uris")));
    }
    answers_.insert(message.path(), answer);
    Q_EMIT portalAnswered(message.path());
}

QCoro::Task<std::optional<QString>> PortalFileSelector::pickFolder(QString title) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        noPortal(QStringLiteral("no session bus"));
    // Subscribe to the answer before asking, under the request path the portal will use.
    const QString token = QStringLiteral("cr%1").arg(QRandomGenerator::global()->generate());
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
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("modal"), true);
    call << QString() << (title.isEmpty() ? QStringLiteral("Choose a folder") : title) << options;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        unsubscribe(expected);
        noPortal(reply.error().message());
    }
    // Older portals choose the request path themselves.
    const QString handle = reply.value().path();
    if (handle != expected)
        subscribe(handle);
    while (!answers_.contains(handle) && !answers_.contains(expected))
        co_await qCoro(this, &PortalFileSelector::portalAnswered);
    const PortalAnswer answer = answers_.contains(handle) ? answers_.take(handle) : answers_.take(expected);
    answers_.remove(expected);
    unsubscribe(expected);
    if (handle != expected)
        unsubscribe(handle);
    if (answer.response == 1)
        co_return std::nullopt; // cancelled
    if (answer.response != 0 || answer.uris.isEmpty())
        throw std::runtime_error("The folder picker failed.");
    const QUrl chosen(answer.uris.first());
    if (!chosen.isLocalFile())
        throw std::runtime_error("The folder picker gave a folder that is not on this computer.");
    co_return chosen.toLocalFile();
}
QCoro::Task<QStringList> PortalFileSelector::openFiles(QString, QList<FileFilter>, bool) {
    noDialogs();
    co_return {};
}
QCoro::Task<std::optional<QString>> PortalFileSelector::saveLocation(QString, QString) {
    noDialogs();
    co_return std::nullopt;
}

} // namespace cr::host
