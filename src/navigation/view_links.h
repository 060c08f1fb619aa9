#pragma once

// How pages keep their view state in the address: read one query key, merge changes into the
// query, or go to another page keeping the current workspace. Pages sit below the one router, and
// each page is rebuilt when its path changes, so a page's route location is the current location.

#include "navigation/router.h"

#include <QJSValue>
#include <QObject>
#include <QQmlEngine>

#include <optional>

namespace cr {

class ViewLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // In the order given; none (or an empty text) removes the key.
    using Changes = QList<QPair<QString, std::optional<QString>>>;

    using QObject::QObject;

    static QString uri(const Router& router);
    static std::optional<QString> value(const Router& router, const QString& key);
    // The location that update goes to.
    static QString updated(const QString& location, const Changes& changes);
    static QCoro::Task<Router::Outcome> update(Router& router, const Changes& changes);
    // The location that go goes to.
    static QString goTarget(const Router& router, const QString& path,
                            const std::optional<QString>& workspace);
    static QCoro::Task<Router::Outcome> go(Router& router, const QString& path,
                                           const std::optional<QString>& workspace = std::nullopt);

    // The same for QML, on the root scope's router. value answers null when the key is absent;
    // update takes an object whose properties are the changes, in their order (null removes).
    Q_INVOKABLE QString uri() const;
    Q_INVOKABLE QVariant value(const QString& key) const;
    Q_INVOKABLE void update(const QJSValue& changes);
    Q_INVOKABLE void go(const QString& path, const QJSValue& workspace = QJSValue());
};

} // namespace cr
