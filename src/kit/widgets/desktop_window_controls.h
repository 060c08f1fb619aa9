#pragma once

// The state behind the title-bar parts the app draws itself on its frameless window: caption
// buttons, drag areas and resize edges. Everything goes through the window-manager component.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace cr {

class WindowManager;

class DesktopWindowControlsState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // False without a desktop window: nothing of a title bar is drawn and drags do nothing.
    Q_PROPERTY(bool enabled READ enabled CONSTANT)
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)
    Q_PROPERTY(QString maximizeTooltip READ maximizeTooltip NOTIFY maximizedChanged)
public:
    explicit DesktopWindowControlsState(QObject* parent = nullptr);
    // For tests and hosts that hand the window manager in directly.
    DesktopWindowControlsState(WindowManager* windowManager, bool desktopWindow, QObject* parent = nullptr);

    // Made by QML: the window manager of the engine's scope.
    void classBegin() override;
    void componentComplete() override {}

    bool enabled() const { return enabled_; }
    bool maximized() const { return maximized_; }
    QString maximizeTooltip() const;

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void close();
    Q_INVOKABLE void startDrag();
    // A double click on a drag area: restore when maximized, else maximize.
    Q_INVOKABLE void dragDoubleClicked();
    Q_INVOKABLE void startResize(int edges);

Q_SIGNALS:
    void maximizedChanged();

private:
    void attach(WindowManager* windowManager);
    void setMaximized(bool value);

    QPointer<WindowManager> windowManager_;
    bool enabled_ = false;
    bool maximized_ = false;
};

} // namespace cr
