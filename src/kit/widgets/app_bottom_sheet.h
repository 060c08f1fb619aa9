#pragma once

// AppBottomSheet.show: the one way a side panel, bottom sheet, form, picker or confirmation comes
// on screen. It wraps the content in an AppOverlayRoute and opens it as an address-kept sheet.
// The bottom sheet view itself is AppBottomSheetView.qml; the side panel is AppOffcanvas.qml.

#include "navigation/overlay_links.h"
#include "navigation/overlay_route.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>

namespace cr {

class AppBottomSheetApi : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBottomSheet)
    QML_SINGLETON
    // Set when the platform asks for animations to be disabled; read at each opening.
    Q_PROPERTY(bool animationsDisabled READ animationsDisabled WRITE setAnimationsDisabled NOTIFY
                   animationsDisabledChanged)
    Q_PROPERTY(qreal startSize READ startSizeValue CONSTANT)
    Q_PROPERTY(qreal bodyPadding READ bodyPaddingValue CONSTANT)
public:
    static constexpr qreal minimumSize = 0.16;
    static constexpr qreal startSize = 0.8;
    static constexpr qreal headerFallback = 64;
    static constexpr qreal bodyPadding = 20;

    using QObject::QObject;
    qreal startSizeValue() const { return startSize; }
    qreal bodyPaddingValue() const { return bodyPadding; }

    // Opens content (a Component; contentProperties in options are set on the item it builds) and
    // answers a promise of the value the sheet was closed with, or null. Options: allowedParentDrawers,
    // confirmDismiss, contentPadding, fullScreen, layer, linkArguments, linkId, scrollable, width,
    // contentProperties.
    Q_INVOKABLE QJSValue show(QObject* context, QQmlComponent* content, const QString& title,
                              const QJSValue& options = QJSValue());

    struct Request {
        QString title;
        AppOverlayRoute::Options route;
        PanelArgs linkArguments;
        std::optional<QString> linkId;
    };
    static Request requestFrom(const QString& title, const QJSValue& options);
    // The C++ form of show.
    static QCoro::Task<std::optional<QVariant>> open(QObject* context, QJSEngine* engine, Request request);
    // Resolves a JS promise with the sheet's result once it closes.
    static QJSValue promiseOf(QJSEngine* engine, QObject* context, Request request);

    // The measured bottom sheet's size: (content + header + 40) / available within [0.16, 0.8];
    // -1 when there is nothing to measure yet.
    Q_INVOKABLE static qreal measuredSize(qreal contentHeight, qreal headerHeight, qreal availableHeight);

    static bool animationsOff();
    bool animationsDisabled() const { return animationsOff(); }
    void setAnimationsDisabled(bool disabled);

Q_SIGNALS:
    void animationsDisabledChanged();
};

} // namespace cr
