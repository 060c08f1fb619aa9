#pragma once

// Live event streams: one reconnecting reader per stream path while someone listens. Events only
// tell pages to reload; connection problems never reach the listener.

#include "core/api/api_client.h"
#include "core/api/server_events.h"
#include "core/clock.h"
#include "core/providers.h"

#include <QObject>

namespace cr {

class EventStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCompleted() const { return completed_; }
    void complete();

Q_SIGNALS:
    void eventArrived(const cr::ServerEvent& event);
    // The stream ended (cancelled, session moved on or signed out); it delivers nothing more.
    void completed();

private:
    bool completed_ = false;
};

namespace events {
// At most this long between two decoded events before the connection counts as failed.
inline constexpr std::chrono::milliseconds eventTimeLimit{60000};
// The wait before the next connection: 1 s after a normal end, then 2, 4 ... 32 s after failures.
std::chrono::milliseconds reconnectDelay(int failureCount);
} // namespace events

// Reads path until token is cancelled, the client's generation is no longer generation, or the
// client is signed out; delivers every event to stream while it exists.
QCoro::Task<void> connectEvents(QPointer<ApiClient> client, QString path, CancellationHandle token,
                                qint64 generation, QPointer<EventStream> stream,
                                std::shared_ptr<Clock> clock);

// Auto-disposed per path; rebuilt when the client changes.
extern const ProviderFamily<EventStream, QString> eventStreamProvider;
inline const QString eventStreamFamilyPrefix = QStringLiteral("eventStream(");
inline void invalidateEventStreams(ProviderScope& scope) {
    scope.invalidatePrefix(eventStreamFamilyPrefix);
}

} // namespace cr
