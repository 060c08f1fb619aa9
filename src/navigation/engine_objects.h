#pragma once

// Objects that belong to one QML engine: the root scope's context, the theme. Each engine has its
// own, so two engines (two windows, or two tests in one process) never see each other's state.

#include <QObject>

class QJSEngine;

namespace cr::engineobjects {

// Makes object the engine's entry under key until object goes away.
void attach(QJSEngine* engine, const char* key, QObject* object);
QObject* find(const QJSEngine* engine, const char* key);
// The entry of the engine that created object (QML objects, from their classBegin on).
QObject* findFor(const QObject* object, const char* key);

} // namespace cr::engineobjects
