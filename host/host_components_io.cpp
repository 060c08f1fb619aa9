#include "host_components_io.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

#include <stdexcept>

namespace cr::host {

QuickWindowManager::QuickWindowManager(QQuickView* view, QObject* parent) : WindowManager(parent), view_(view) {
    connect(view, &QWindow::windowStateChanged, this,
            [this](Qt::WindowState state) { Q_EMIT maximizedChanged(state == Qt::WindowMaximized); });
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
    if (view_->windowStates() & Qt::WindowMinimized)
        view_->showNormal();
    else
        view_->show();
}

void QuickWindowManager::focus() {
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
bool QuickWindowManager::isMaximized() const { return view_ && (view_->windowStates() & Qt::WindowMaximized); }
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
[[noreturn]] void noDialogs() { throw std::runtime_error("File dialogs are not available on this desktop."); }
} // namespace

QCoro::Task<std::optional<QString>> PortalFileSelector::pickFolder(QString) {
    noDialogs();
    co_return std::nullopt;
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
