#pragma once

// The one channel of short notices: one line at the foot of the window for 4 s, a later one waiting
// until the earlier one has gone.

#include "core/providers.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <chrono>
#include <functional>

namespace cr {

class FeedbackQueue : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Feedback)
    QML_SINGLETON
    // The notice on screen, or empty.
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)
public:
    static constexpr std::chrono::milliseconds shownFor{4000};
    // Runs the callback once after the delay; tests hand in a fake.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // No default constructor: QML would build its own queue with it instead of calling create, and
    // the notices of C++ callers would never reach the window.
    explicit FeedbackQueue(Scheduler scheduler, QObject* parent = nullptr);

    static FeedbackQueue* create(QQmlEngine*, QJSEngine*);

    QString current() const { return current_; }
    QStringList waiting() const { return waiting_; }
    Q_INVOKABLE void show(const QString& message);

Q_SIGNALS:
    void currentChanged();

private:
    void next();

    Scheduler scheduler_;
    QString current_;
    QStringList waiting_;
    quint64 shown_ = 0;
};

inline const Provider<FeedbackQueue> feedbackProvider{
    QStringLiteral("feedback"),
    [](ProviderRef&) { return makeShared<FeedbackQueue>(FeedbackQueue::Scheduler{}); }};

// feedback(context, message) of the pages: the root scope's queue.
void feedback(ProviderScope& scope, const QString& message);

} // namespace cr
