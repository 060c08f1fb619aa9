// Precompiled for the interface layers: core, Qt Gui, QML and Quick.
#include "core.h"

#include <QAbstractListModel>
#include <QColor>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
