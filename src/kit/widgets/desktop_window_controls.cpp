/*
 * Keeps the state of a self-drawn title bar and forwards its actions to the window manager. Both
 * ways of construction end in attach(), which subscribes to the manager and takes its current
 * maximized state. From then on setMaximized() follows the manager's signal, so the buttons
 * request a change and don't set the flag themselves.
 */
#include "kit/widgets/desktop_window_controls.h"

#include "navigation/app_context.h"
#include "core/native/native_components.h"

namespace cr {

DesktopWindowControlsState::DesktopWindowControlsState(QObject* parent) : QObject(parent) {}

// Runs before QML evaluates the object's bindings, which matters because enabled is declared
// CONSTANT and has no change signal.
void DesktopWindowControlsState::classBegin() {
    AppContext* context = AppContext::of(this);
    if (context && context->desktopWindow() && context->components()) {
        enabled_ = true;
        attach(context->components()->windowManager());
    }
}

DesktopWindowControlsState::DesktopWindowControlsState(WindowManager* windowManager, bool desktopWindow,
                                                       QObject* parent)
    : QObject(parent), enabled_(desktopWindow) {
    if (desktopWindow)
        attach(windowManager);
}

void DesktopWindowControlsState::attach(WindowManager* windowManager) {
    windowManager_ = windowManager;
    // Overrides a true enabled_ set by the caller when there is no manager to act on.
    if (!windowManager_) {
        enabled_ = false;
        return;
    }
    // Subscribe first, then ask, so no change between the two is missed.
    connect(windowManager_, &WindowManager::maximizedChanged, this, &DesktopWindowControlsState::setMaximized);
    setMaximized(windowManager_->isMaximized());
}

void DesktopWindowControlsState::setMaximized(bool value) {
    if (value == maximized_)
        return;
    // Stored before the signal, so handlers reading maximized or the tooltip see the new value.
    maximized_ = value;
    Q_EMIT maximizedChanged();
}

QString DesktopWindowControlsState::maximizeTooltip() const {
    return maximized_ ? QStringLiteral("Restore window") : QStringLiteral("Maximize window");
}

void DesktopWindowControlsState::minimize() {
    // Both checks are needed: the guarded pointer turns null if the manager is destroyed, while
    // enabled_ stays true.
    if (enabled_ && windowManager_)
        windowManager_->minimize();
}

void DesktopWindowControlsState::toggleMaximize() {
    if (!enabled_ || !windowManager_)
        return;
    if (maximized_)
        windowManager_->unmaximize();
    else
        windowManager_->maximize();
}

void DesktopWindowControlsState::close() {
    if (enabled_ && windowManager_)
        windowManager_->close();
}

void DesktopWindowControlsState::startDrag() {
    if (enabled_ && windowManager_)
        windowManager_->startDragging();
}

void DesktopWindowControlsState::dragDoubleClicked() {
    if (!enabled_ || !windowManager_)
        return;
    // Asks the window itself, where toggleMaximize() relies on the last state reported.
    if (windowManager_->isMaximized())
        windowManager_->unmaximize();
    else
        windowManager_->maximize();
}

void DesktopWindowControlsState::startResize(int edges) {
    // edges holds Qt::Edge bits: top (1) and left (2) together make 3, the top-left corner. A
    // maximized window ignores the request.
    if (enabled_ && windowManager_ && !maximized_)
        windowManager_->startResizing(Qt::Edges(edges));
}

} // namespace cr
