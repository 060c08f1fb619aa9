/*
 * Keeps an object on an engine as a dynamic property, so a lookup needs only the engine or an
 * object that the engine created. The entry empties itself when its object is destroyed.
 */
#include "navigation/engine_objects.h"

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QVariant>

namespace cr::engineobjects {

void attach(QJSEngine* engine, const char* key, QObject* object) {
    if (!engine)
        return;
    engine->setProperty(key, QVariant::fromValue(object));
    QPointer<QJSEngine> guard(engine);
    const QByteArray name(key);
    // A later attach may have put another object under the same key, so the entry is cleared only
    // while it still holds the dying one.
    QObject::connect(object, &QObject::destroyed, engine, [guard, name](QObject* gone) {
        if (guard && guard->property(name.constData()).value<QObject*>() == gone)
            guard->setProperty(name.constData(), QVariant());
    });
}

QObject* find(const QJSEngine* engine, const char* key) {
    return engine ? engine->property(key).value<QObject*>() : nullptr;
}

QObject* findFor(const QObject* object, const char* key) {
    return object ? find(qmlEngine(object), key) : nullptr;
}

} // namespace cr::engineobjects
