/*
 * Shows notices one at a time: show displays a message or queues it, and a scheduled callback
 * moves on to the next. C++ callers reach the queue through the scope, and create hands QML that
 * same object.
 */
#include "kit/feedback.h"

#include "navigation/app_context.h"

#include <QPointer>
#include <QTimer>

namespace cr {

FeedbackQueue::FeedbackQueue(Scheduler scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {
    if (!scheduler_)
        scheduler_ = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            // With this as context, the timer does not fire once the queue is destroyed.
            QTimer::singleShot(delay, this, std::move(fn));
        };
}

FeedbackQueue* FeedbackQueue::create(QQmlEngine* engine, QJSEngine*) {
    FeedbackQueue* queue = nullptr;
    if (AppContext* context = AppContext::ofEngine(engine); context && context->scope()) {
        queue = &context->scope()->read(feedbackProvider);
    } else {
        // A QML test without a root scope still gets a working channel.
        queue = new FeedbackQueue({}, engine);
    }
    // Keeps the QML engine from deleting a queue that the scope also serves to C++.
    QJSEngine::setObjectOwnership(queue, QJSEngine::CppOwnership);
    return queue;
}

void FeedbackQueue::show(const QString& message) {
    if (!current_.isEmpty()) {
        waiting_.append(message);
        return;
    }
    current_ = message;
    const quint64 id = ++shown_;
    Q_EMIT currentChanged();
    QPointer<FeedbackQueue> self(this);
    scheduler_(shownFor, [self, id] {
        // A callback whose id is no longer the latest is ignored.
        if (self && self->shown_ == id)
            self->next();
    });
}

void FeedbackQueue::next() {
    // Must be cleared first, or show would put the message back in the waiting list.
    current_.clear();
    Q_EMIT currentChanged();
    if (!waiting_.isEmpty())
        show(waiting_.takeFirst());
}

void feedback(ProviderScope& scope, const QString& message) {
    scope.read(feedbackProvider).show(message);
}

} // namespace cr
