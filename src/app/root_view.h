#pragma once

// The state of the root view CorvaneRidiraApp: it keeps the background schedulers watched in the
// interface process and hands the engine's QML the scope (AppContext) and the theme.

#include "core/native/native_components.h"
#include "core/providers.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QQmlEngine;
class QQuickView;

namespace cr {

class AppContext;
class ThemeState;

class RootView : public QObject {
    Q_OBJECT
public:
    explicit RootView(ProviderScope& scope, QObject* parent = nullptr);
    ~RootView() override;

    // Loads CorvaneRidiraApp into the view; false when the view cannot show it.
    bool load(QQuickView* view);
    // Registers the modules with an engine; for views and tests that load its QML themselves.
    static void prepareEngine(QQmlEngine* engine);
    // Prepares engine and gives its QML this root's scope and theme.
    void attach(QQmlEngine* engine);
    bool schedulersWatched() const { return schedulerWatches_.size() == 2; }
    AppContext* context() const { return context_; }
    ThemeState* theme() const { return theme_; }

private:
    ProviderScope& scope_;
    std::vector<ProviderSubscription> schedulerWatches_;
    AppContext* context_ = nullptr; // child of this
    ThemeState* theme_ = nullptr;   // child of this
    bool lastUserEmpty_ = true;
};

} // namespace cr
