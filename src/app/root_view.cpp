/*
 * Gives the QML engine its scope through an AppContext and keeps the background schedulers alive
 * by holding their watch subscriptions, then loads the root QML into a view.
 */
#include "app/root_view.h"

#include "app/app_context.h"
#include "core/backup/backup_providers.h"
#include "core/startup_providers.h"
#include "features/emails/mail_outbox_scheduler.h"

#include <QQuickView>

namespace cr {

RootView::RootView(ProviderScope& scope, QObject* parent) : QObject(parent), scope_(scope) {
    context_ = new AppContext(&scope_, this);
    // Only a live process without a start-up mail route watches the schedulers, so a mail window
    // does not run a second set.
    if (scope_.read(liveModeProvider) && !scope_.read(startupMailRouteProvider).has_value()) {
        // Watching keeps both schedulers running for the life of the root view.
        schedulerWatches_.push_back(scope_.watch(backupSchedulerProvider));
        schedulerWatches_.push_back(scope_.watch(mailOutboxSchedulerProvider));
    }
}

RootView::~RootView() = default;

bool RootView::load(QQuickView* view) {
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/CorvaneRidira/app/CorvaneRidiraApp.qml")));
    // Only Error counts as a failure; each QML error is logged before the caller gets false.
    if (view->status() == QQuickView::Error) {
        for (const auto& e : view->errors())
            qWarning("%s", qPrintable(e.toString()));
        return false;
    }
    return true;
}

} // namespace cr
