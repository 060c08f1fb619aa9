#pragma once

// The state of OverlayLinkHost.qml: the window's one sheet layer. It is the sheet host of the
// address-kept sheets' controller (push, remove, frames, message area) and tells a view which
// host, and so which router, it sits below.

#include "navigation/overlay_links.h"

#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickItem>

#include <functional>
#include <vector>

namespace cr {

class OverlayLinkHostState : public QObject, public QQmlParserStatus, public OverlaySheetHost {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Anything with a `location` text property and an invokable go(QString): the router.
    Q_PROPERTY(QObject* router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(QQuickItem* layer READ layer WRITE setLayer NOTIFY layerChanged)
    Q_PROPERTY(QQuickItem* content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QQmlComponent* routeView READ routeView WRITE setRouteView NOTIFY routeViewChanged)
    // An object with showMessage(text, durationMs): the window's message area.
    Q_PROPERTY(QObject* messageArea READ messageArea WRITE setMessageArea NOTIFY messageAreaChanged)
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY messageShown)
    Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetsChanged)
public:
    explicit OverlayLinkHostState(QObject* parent = nullptr);
    ~OverlayLinkHostState() override;

    QObject* router() const { return router_; }
    void setRouter(QObject* router);
    QQuickItem* layer() const { return layer_; }
    void setLayer(QQuickItem* layer);
    QQuickItem* content() const { return content_; }
    void setContent(QQuickItem* content);
    QQmlComponent* routeView() const { return routeView_; }
    void setRouteView(QQmlComponent* component) {
        routeView_ = component;
        Q_EMIT routeViewChanged();
    }
    QObject* messageArea() const { return messageArea_; }
    void setMessageArea(QObject* area) {
        messageArea_ = area;
        Q_EMIT messageAreaChanged();
    }
    QString lastMessage() const { return lastMessage_; }
    int sheetCount() const { return int(views_.size()); }

    // The controller of the router, or none when no router is set.
    OverlayLinkController* controller() const;
    // The host whose content or sheet layer holds context, or none.
    static OverlayLinkHostState* findFor(QObject* context);

    void classBegin() override {}
    void componentComplete() override;

    bool hostMounted() const override;
    bool pushSheet(OverlaySheet* sheet) override;
    void removeSheet(OverlaySheet* sheet) override;
    void afterNextFrame(std::function<void()> callback) override;
    void requestFrame() override;
    void showMessage(const QString& text, int durationMs) override;

Q_SIGNALS:
    void routerChanged();
    void layerChanged();
    void contentChanged();
    void routeViewChanged();
    void messageAreaChanged();
    void messageShown(const QString& text, int durationMs);
    void sheetsChanged();

private:
    void attach();
    void runFrame();

    QPointer<QObject> router_;
    QPointer<OverlayLinkController> attached_;
    QPointer<QQuickItem> layer_;
    QPointer<QQuickItem> content_;
    QPointer<QQmlComponent> routeView_;
    QPointer<QObject> messageArea_;
    QString lastMessage_;
    bool complete_ = false;
    QHash<OverlaySheet*, QPointer<QQuickItem>> views_;
    std::vector<std::function<void()>> pending_;
    QMetaObject::Connection frameConnection_;
};

} // namespace cr
