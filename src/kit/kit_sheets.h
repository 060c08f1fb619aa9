#pragma once

// The kit's panels opened from pages: the record form, the confirmation, the server-driven form and
// action, and the sample attachment sheet of preview mode. Each opens through AppBottomSheet and
// answers a promise.

#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

namespace cr {

class KitSheets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // A promise of {label: trimmed text} in field order, or null when dismissed. named: linkId,
    // notice, submit ("Save").
    Q_INVOKABLE QJSValue editForm(QObject* context, const QJSValue& fields, const QString& title,
                                  const QJSValue& named = QJSValue());
    // A promise of true only when the action button was pressed. named: action ("Confirm"),
    // destructive, linkId.
    Q_INVOKABLE QJSValue confirmAction(QObject* context, const QString& title, const QString& message,
                                       const QJSValue& named = QJSValue());
    // A promise that settles once the form's panel has closed. named: bodyTransform, defaults,
    // impact, message (a line above the inputs), method ("POST"), onSaved, allowedParentDrawers (link ids of
    // open sheets that stay beneath the form besides a resource's detail panel, so that a form opened from a
    // sheet returns to it).
    Q_INVOKABLE QJSValue apiForm(QObject* context, const QJSValue& fields, const QString& path,
                                 const QString& title, const QJSValue& named = QJSValue());
    // One request without a form; a promise that settles when it is done. named: method ("POST").
    Q_INVOKABLE QJSValue apiAction(QObject* context, const QString& path, const QJSValue& body,
                                   const QJSValue& named = QJSValue());
    // The sample attachment of preview mode, full width; settles when the sheet closes.
    Q_INVOKABLE QJSValue previewAttachment(QObject* context, const QString& fileName);

private:
    QQmlComponent* component(const QString& file);

    QHash<QString, QPointer<QQmlComponent>> components_;
};

} // namespace cr
