/*
 * Keeps one server event stream open for a path and passes each decoded event to a listener
 * object. The provider creates the listener and a cancellation token, then starts the reading
 * coroutine, which connects, decodes, emits, waits and connects again. The coroutine holds the
 * client and the listener weakly, so both are checked again after it has been suspended. Failures
 * only lengthen the wait; the loop ends on cancellation, a changed session or a destroyed
 * listener.
 */
#include "core/api/event_streams.h"

namespace cr {

void EventStream::complete() {
    if (completed_)
        return;
    // Set before the signal, so a slot that calls complete() again returns at the guard.
    completed_ = true;
    Q_EMIT completed();
}

std::chrono::milliseconds events::reconnectDelay(int failureCount) {
    // The cap bounds the shift as well as the wait: 3 failures give 8000 ms, 5 or more give 32000
    // ms. The count must not be negative.
    return std::chrono::milliseconds(1000LL << std::min(failureCount, 5));
}

namespace {
// Good only with status 200 and exactly one content type that is an event stream.
bool isEventStream(const HttpReply& reply) {
    if (reply.status != 200 || !reply.stream)
        return false;
    int types = 0;
    bool ok = false;
    for (const auto& [name, value] : reply.headers)
        if (name == "content-type") {
            ++types;
            // A folded header ("a, b") stands for several.
            ok = value.trimmed().toLower().startsWith("text/event-stream") && !value.contains(',');
        }
    // ok holds the verdict on the last content type only, so the count is what rejects text/html
    // followed by text/event-stream.
    return types == 1 && ok;
}

class StreamFailed : public std::runtime_error {
public:
    StreamFailed() : std::runtime_error("event stream failed") {}
};
} // namespace

QCoro::Task<void> connectEvents(QPointer<ApiClient> client, QString path, CancellationHandle token,
                                qint64 generation, QPointer<EventStream> stream,
                                std::shared_ptr<Clock> clock) {
    auto current = [&] {
        return !token->isCancelled() && client && client->generation() == generation && client->credentials();
    };
    int failureCount = 0;
    std::optional<QString> lastEventId;
    while (current() && stream) {
        bool failed = false;
        try {
            RawOptions options;
            options.type = ReplyType::ByteStream;
            options.cancellation = token;
            options.headers = {{QStringLiteral("accept"), QStringLiteral("text/event-stream")}};
            if (lastEventId)
                options.headers.append({QStringLiteral("last-event-id"), *lastEventId});
            HttpReply reply = co_await client->raw(QStringLiteral("GET"), path, options);
            if (!isEventStream(reply)) {
                if (reply.stream)
                    reply.stream->abort();
                throw StreamFailed();
            }
            // An accepted reply ends the run of failures: if this stream breaks later, the count
            // goes from 0 to 1 and the wait is 2 s, however many attempts failed before.
            failureCount = 0;
            const auto body = reply.stream;
            bool timedOut = false;
            // timedOut is captured by reference, so it has to be declared before the watchdog and
            // outlive it.
            auto dog = clock->watchdog(events::eventTimeLimit, [&timedOut, body] {
                timedOut = true;
                body->abort();
            });
            const auto onCancel =
                QObject::connect(token.get(), &CancellationToken::cancelled, [body] { body->abort(); });
            // A sign-in or sign-out ends a quiet stream at once rather than at its next piece.
            const auto onSession =
                QObject::connect(client.data(), &ApiClient::sessionChanged, [client, generation, body] {
                    if (!client || client->generation() != generation)
                        body->abort();
                });
            // The token and the client outlive a single connection; without this, each reconnect
            // would leave two more handlers behind, each holding an old body.
            struct Disconnect {
                QMetaObject::Connection a, b;
                ~Disconnect() {
                    QObject::disconnect(a);
                    QObject::disconnect(b);
                }
            } disconnectOnExit{onCancel, onSession};

            EventDecoder decoder;
            for (;;) {
                std::optional<QByteArray> piece = co_await body->next();
                if (timedOut)
                    throw StreamFailed();
                if (!piece) {
                    decoder.finish();
                    break;
                }
                for (const auto& event : decoder.feed(*piece)) {
                    // A slot run for the previous event may have signed out, cancelled or
                    // destroyed the listener, so this is checked for each event, not once per
                    // piece.
                    if (!current() || !stream) {
                        body->abort();
                        if (stream)
                            stream->complete();
                        co_return;
                    }
                    // An event without an id leaves the earlier one in place for the next
                    // request's last-event-id header.
                    if (event.id)
                        lastEventId = event.id;
                    dog->restart();
                    Q_EMIT stream->eventArrived(event);
                }
            }
            failureCount = 0;
        } catch (...) {
            // A handler cannot contain co_await, so the failure is carried out in a flag and the
            // wait happens below.
            failed = true;
        }
        if (!current())
            break;
        if (failed)
            ++failureCount;
        co_await clock->sleep(events::reconnectDelay(failureCount), token);
    }
    if (stream)
        stream->complete();
}

const ProviderFamily<EventStream, QString> eventStreamProvider{
    QStringLiteral("eventStream"),
    [](ProviderRef& ref, const QString& path) {
        auto client = ref.watchShared(apiClientProvider);
        auto clock = ref.scope().readShared(clockProvider);
        auto stream = makeShared<EventStream>();
        auto token = newCancellation();
        ref.onDispose([token] { token->cancel(); });
        // The task starts running inside this call. With a signed-out client it completes the
        // stream before anyone can connect to it, so listeners need isCompleted() as well as the
        // signal.
        connectEvents(QPointer<ApiClient>(client.get()), path, token, client->generation(),
                      QPointer<EventStream>(stream.get()), clock);
        return stream;
    },
    /*autoDispose=*/true};

} // namespace cr
