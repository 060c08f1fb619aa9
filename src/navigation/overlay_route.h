#pragma once

// The route every sheet runs in, and the scope through which the shell tells sheets where its
// chrome (rail and top bar) sits. AppOverlayRouteView.qml draws the route; this is its state.

#include "navigation/overlay_links.h"

#include <QJSValue>
#include <QMarginsF>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace cr {

// The shell puts one around its content; sheets opened below it keep clear of the rail and the top
// bar on windows of 600 logical pixels and wider.
class AppChromeScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* panelHeaderStore READ panelHeaderStore WRITE setPanelHeaderStore NOTIFY
                   panelHeaderStoreChanged)
    // An inactive scope gives sheets no insets (a mail window has no rail to keep clear of).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    static constexpr qreal railWidth = 80;
    static constexpr qreal topBarHeight = 56;
    static constexpr qreal sideLayoutWidth = 600;

    using QQuickItem::QQuickItem;

    QObject* panelHeaderStore() const { return store_; }
    void setPanelHeaderStore(QObject* store);
    bool active() const { return active_; }
    void setActive(bool active);

    // The nearest active scope above item (its parents, then the item that opened a sheet), or none.
    static AppChromeScope* maybeOf(QQuickItem* item);
    // The part of a window of that width that the chrome occupies.
    static QMarginsF insetsFor(qreal windowWidth, qreal systemTopInset = 0);
    Q_INVOKABLE static qreal insetLeft(qreal windowWidth) { return insetsFor(windowWidth).left(); }
    Q_INVOKABLE static qreal insetTop(qreal windowWidth) { return insetsFor(windowWidth).top(); }

Q_SIGNALS:
    void panelHeaderStoreChanged();
    void activeChanged();

private:
    QPointer<QObject> store_;
    bool active_ = true;
};

class AppOverlayRoute : public OverlaySheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Sheets open through AppBottomSheet.show.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QQmlComponent* content READ content CONSTANT)
    Q_PROPERTY(QVariantMap contentProperties READ contentProperties CONSTANT)
    Q_PROPERTY(QString width READ width CONSTANT)
    Q_PROPERTY(qreal maxWidth READ maxWidth CONSTANT)
    Q_PROPERTY(QString layer READ layer CONSTANT)
    Q_PROPERTY(bool scrollable READ scrollable CONSTANT)
    Q_PROPERTY(bool fullScreen READ fullScreen CONSTANT)
    Q_PROPERTY(qreal contentPadding READ contentPadding CONSTANT)
    Q_PROPERTY(bool hasChromeScope READ hasChromeScope CONSTANT)
    Q_PROPERTY(QObject* panelHeaderStore READ panelHeaderStore CONSTANT)
    Q_PROPERTY(bool animationsDisabled READ animationsDisabled CONSTANT)
    Q_PROPERTY(int transitionDuration READ transitionDuration CONSTANT)
    Q_PROPERTY(bool dismissible READ dismissible CONSTANT)
    Q_PROPERTY(bool hasConfirmDismiss READ hasConfirmDismiss CONSTANT)
    Q_PROPERTY(QString barrierLabel READ barrierLabel CONSTANT)
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
public:
    static constexpr int transitionMs = 220;

    struct Options {
        QQmlComponent* content = nullptr;
        QVariantMap contentProperties;
        QString width = QStringLiteral("lg");
        QString layer = QStringLiteral("standard");
        bool scrollable = true;
        bool fullScreen = false;
        qreal contentPadding = 24;
        QSet<QString> allowedParentDrawers;
        QJSValue confirmDismiss; // a JS function answering true (or a promise of it)
        AppChromeScope* chromeScope = nullptr;
        bool animationsDisabled = false;
    };

    AppOverlayRoute(QJSEngine* engine, const QString& title, Options options, QObject* parent = nullptr);

    QQmlComponent* content() const { return content_; }
    QVariantMap contentProperties() const { return contentProperties_; }
    QString width() const { return width_; }
    // The side panel's maximum width; 0 means no limit.
    qreal maxWidth() const { return maxWidthOf(width_); }
    static qreal maxWidthOf(const QString& width);
    Q_INVOKABLE static qreal panelWidth(const QString& width, qreal available);
    QString layer() const { return layer_; }
    bool scrollable() const { return scrollable_; }
    bool fullScreen() const { return fullScreen_; }
    qreal contentPadding() const { return contentPadding_; }
    bool hasChromeScope() const { return hasChromeScope_; }
    QObject* panelHeaderStore() const { return store_; }
    bool animationsDisabled() const { return animationsDisabled_; }
    int transitionDuration() const { return animationsDisabled_ ? 0 : transitionMs; }
    bool dismissible() const { return !hasConfirmDismiss(); }
    QString barrierLabel() const { return QStringLiteral("Dismiss overlay"); }
    bool closing() const { return closing_; }

    // Where the barrier and the sheet start in a window of that width: clear of the shell's chrome
    // when the route was opened below a chrome scope.
    Q_INVOKABLE qreal boundsLeft(qreal windowWidth) const {
        return hasChromeScope_ ? AppChromeScope::insetsFor(windowWidth).left() : 0;
    }
    Q_INVOKABLE qreal boundsTop(qreal windowWidth) const {
        return hasChromeScope_ ? AppChromeScope::insetsFor(windowWidth).top() : 0;
    }

    // Content closes its sheet with a result; no confirmDismiss is asked.
    Q_INVOKABLE void pop(const QVariant& result = QVariant());
    // A close by the user (close button, Escape, the barrier when dismissible): asks confirmDismiss
    // first and keeps the sheet open on any answer but true.
    Q_INVOKABLE void userPop();
    QCoro::Task<bool> close();

Q_SIGNALS:
    void closingChanged();

private:
    QPointer<QJSEngine> engine_;
    QPointer<QQmlComponent> content_;
    QVariantMap contentProperties_;
    QString width_;
    QString layer_;
    bool scrollable_;
    bool fullScreen_;
    qreal contentPadding_;
    bool hasChromeScope_;
    QPointer<QObject> store_;
    bool animationsDisabled_;
    bool closing_ = false;
    bool closeRunning_ = false;
};

} // namespace cr
