#pragma once

// QML's way into the address-kept sheets: the OverlayLinks singleton, and two small elements that
// keep a page's restore handler (OverlayRestore) or single-flight action (OverlayAction) registered
// in the page's current scope, re-registering whenever the address changes.

#include "navigation/overlay_links.h"

#include <QJSValue>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace cr {

class OverlayLinksQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(OverlayLinks)
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE QString id(const QString& label) const { return overlaylinks::id(label); }
    // Stores handler (called with the link's arguments as an object) for the current scope.
    Q_INVOKABLE void registerHandler(QObject* context, const QString& label, const QJSValue& handler,
                                     bool rawId = false);
    Q_INVOKABLE QStringList activePanelIds(QObject* context) const;
    // The scope of the current address, or empty without a router.
    Q_INVOKABLE QString scope(QObject* context) const;

    static OverlayLinkController* controllerFor(QObject* context);
    static OverlayLinkController::RestoreHandler jsRestoreHandler(QJSEngine* engine, const QJSValue& handler);
    static OverlayLinkController::ActionHandler jsActionHandler(QJSEngine* engine, const QJSValue& handler);
};

class OverlayRestore : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(bool rawId READ rawId WRITE setRawId NOTIFY changed)
    Q_PROPERTY(QJSValue handler READ handler WRITE setHandler NOTIFY changed)
public:
    using QObject::QObject;
    QString label() const { return label_; }
    void setLabel(const QString& v) { label_ = v, update(); }
    bool rawId() const { return rawId_; }
    void setRawId(bool v) { rawId_ = v, update(); }
    QJSValue handler() const { return handler_; }
    void setHandler(const QJSValue& v) { handler_ = v, update(); }
    void classBegin() override {}
    void componentComplete() override;
Q_SIGNALS:
    void changed();

private:
    void update();
    QString label_;
    bool rawId_ = false;
    QJSValue handler_;
    bool complete_ = false;
    QMetaObject::Connection watch_;
};

class OverlayAction : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString linkId READ linkId WRITE setLinkId NOTIFY changed)
    Q_PROPERTY(QJSValue handler READ handler WRITE setHandler NOTIFY changed)
public:
    using QObject::QObject;
    QString label() const { return label_; }
    void setLabel(const QString& v) { label_ = v, update(); }
    QString linkId() const { return linkId_; }
    void setLinkId(const QString& v) { linkId_ = v, update(); }
    QJSValue handler() const { return handler_; }
    void setHandler(const QJSValue& v) { handler_ = v, update(); }
    void classBegin() override {}
    void componentComplete() override;
    // The press: ignored while this action's handler runs in the current scope.
    Q_INVOKABLE void trigger();
Q_SIGNALS:
    void changed();

private:
    void update();
    QString label_;
    QString linkId_;
    QJSValue handler_;
    bool complete_ = false;
    // Whether press_ keeps its sheet in the address: false while no sheet host was found.
    bool linked_ = false;
    std::function<void()> press_;
    QMetaObject::Connection watch_;
};

} // namespace cr
