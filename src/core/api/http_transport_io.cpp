#include "core/api/http_transport.h"
#include "core/api/curl_library_io.h"
#include "core/api/http_trust.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>


#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace cr {

namespace {

// A streamed reply is handed on in pieces of up to this size, and the network layer buffers at most
// a few of them: a slow reader holds the sender back instead of piling the body up in memory. Small
// pieces keep the reader's stages (a restore hashes and writes each piece on other threads) working
// side by side: two verified restores to memory ran at 870-1,070 MiB/s with 1 MiB pieces and at
// 1,300-1,470 MiB/s with these, in less memory.
constexpr qint64 pieceBytes = 256 * 1024;
constexpr qint64 streamedReadBuffer = 4 * pieceBytes;

bool isJsonType(const QByteArray& contentType) {
    QByteArray type = contentType;
    const qsizetype semi = type.indexOf(';');
    if (semi >= 0)
        type = type.left(semi);
    type = type.trimmed().toLower();
    if (type == "application/json" || type == "text/json")
        return true;
    const qsizetype slash = type.indexOf('/');
    return slash > 0 && type.mid(slash + 1).endsWith("+json");
}

// Errors of the connection itself, as opposed to the errors Qt derives from an HTTP status.
bool isTransportLevel(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 99) || (code >= 101 && code <= 104) || code == 199;
}

// A JSON-mode reply body: JSON when the type says so and it parses, text otherwise.
void decodeBody(HttpReply& reply, const QByteArray& body) {
    if (isJsonType(reply.header("content-type"))) {
        if (body.isEmpty()) {
            reply.isJson = true;
            reply.json = nullptr;
        } else {
            reply.json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            reply.isJson = !reply.json.is_discarded();
            if (!reply.isJson) {
                reply.json = nullptr;
                reply.text = QString::fromUtf8(body);
            }
        }
    } else {
        reply.text = QString::fromUtf8(body);
    }
}

// The one coroutine of an exchange that waits for news from its socket. A wake-up resumes it from
// the event loop, once however many signals came meanwhile, never inside the signal that woke it.
class SocketWaiter {
public:
    explicit SocketWaiter(QObject* owner) : owner_(owner) {}

    struct Next {
        SocketWaiter* waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { waiter->handle_ = h; }
        void await_resume() const noexcept {}
    };
    Next next() { return Next{this}; }

    // Resumes the waiting coroutine at once: for callers that run from the event loop themselves.
    void resumeNow() {
        if (!handle_ || queued_)
            return;
        std::exchange(handle_, {}).resume();
    }

    void wake() {
        if (!handle_ || queued_)
            return;
        queued_ = true;
        QMetaObject::invokeMethod(
            owner_,
            [this] {
                queued_ = false;
                auto h = std::exchange(handle_, {});
                if (h)
                    h.resume();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* owner_;
    std::coroutine_handle<> handle_;
    bool queued_ = false;
};

// Streamed transfers: bytes of the body queued for the transfer loop before the device is read
// again, and the most read from it at once.
constexpr qint64 uploadHighWater = 4 * 1024 * 1024;
constexpr qint64 uploadPieceBytes = 1024 * 1024;
// The largest JSON reply body read, on either path; a larger one is not buffered at all.
constexpr qint64 jsonReplyLimit = 32 * 1024 * 1024;
// Every header block of a reply together, informational ones included.
constexpr qint64 replyHeaderLimit = 64 * 1024;
// A streamed reply announced at most this long reaches its reader in one piece, when it ends.
constexpr qint64 shortStreamBytes = 64 * 1024;
// A body read from a file up to this size is read whole before its request goes out (curl sends a
// body of up to 64 KiB in the request's own write).
constexpr qint64 inlineBodyBytes = 60 * 1024;
// How long the transfer loop sleeps at most between two looks at its watchdogs and flags.
constexpr int pollMs = 25;

// The size of a body whose length the caller gave, else the body's own size (-1 when unknown).
qint64 uploadLength(const HeaderList& headers, const ByteStreamBody& body) {
    for (const auto& [name, value] : headers)
        if (name.toLower() == "content-length") {
            bool ok = false;
            const qint64 n = value.trimmed().toLongLong(&ok);
            return ok && n >= 0 ? n : -1;
        }
    if (body.direct)
        return body.direct->size();
    if (!body.device)
        return -1;
    const QIODevice& device = *body.device;
    return device.isSequential() ? -1 : device.size() - device.pos();
}

bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible characters, spaces, tabs and bytes above ASCII: nothing that could end the line.
bool isFieldValue(const QByteArray& value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = uchar(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

bool isDigits(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A content-length value: digits that fit in a length, or a list of equal ones (as a header given
// twice reads once joined); none for anything else.
std::optional<qint64> contentLengthOf(const QByteArray& value) {
    std::optional<qint64> length;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray digits = part.trimmed();
        bool ok = false;
        const qint64 n = isDigits(digits) ? digits.toLongLong(&ok) : -1;
        if (!ok || n < 0 || (length && *length != n))
            return std::nullopt;
        length = n;
    }
    return length;
}

// Whether chunked is the last coding of a transfer-encoding value (the one that frames the body).
bool endsChunked(const QByteArray& value) {
    return value.split(',').last().trimmed().toLower() == "chunked";
}

// How a reply's body ends, from its final header block: by its length, its last chunk or its
// stream (HTTP/2 and later), or only by the connection's close. False when the block could be read
// in more than one way (lengths that differ or do not parse, a length beside a transfer-encoding).
bool readFraming(const HeaderList& block, bool http1, int status, const QByteArray& method, qint64* length,
                 bool* endsAtClose) {
    *length = -1;
    bool encoded = false;
    bool chunked = false;
    for (const auto& [name, value] : block) {
        if (name == "transfer-encoding") {
            encoded = true;
            chunked = endsChunked(value);
        }
        if (name != "content-length")
            continue;
        const std::optional<qint64> n = contentLengthOf(value);
        if (!n || (*length >= 0 && *n != *length))
            return false;
        *length = *n;
    }
    if (encoded && *length >= 0)
        return false;
    const bool bodiless =
        method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
    *endsAtClose = http1 && !bodiless && *length < 0 && !chunked;
    return true;
}

// A multipart form as it goes on the wire.
QByteArray formBytes(const MultipartForm& form) {
    QByteArray out;
    for (const auto& part : form.parts) {
        out += "--" + form.boundary + "\r\ncontent-disposition: form-data; name=\"" + part.name + '"';
        if (!part.fileName.isEmpty())
            out += "; filename=\"" + part.fileName.toUtf8() + '"';
        out += "\r\n";
        if (!part.contentType.isEmpty())
            out += "content-type: " + part.contentType + "\r\n";
        out += "\r\n" + part.data + "\r\n";
    }
    out += "--" + form.boundary + "--\r\n";
    return out;
}

struct Authorities {
    std::mutex mutex;
    QByteArray extra;
    QByteArray bundle; // the system's bundle followed by the extra ones, built on first use
};

Authorities& authorities() {
    static Authorities a;
    return a;
}

// Only once a transfer got the library (curl::library() not null).
const curl::Library& lib() {
    return *curl::library();
}

// The authorities to trust when some were added, else empty (curl's own system store then).
QByteArray authorityBundle(CURL* easy) {
    Authorities& a = authorities();
    std::lock_guard lock(a.mutex);
    if (a.extra.isEmpty())
        return {};
    if (a.bundle.isEmpty()) {
        char* path = nullptr;
        if (lib().easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
            QFile system(QString::fromLocal8Bit(path));
            if (system.open(QIODevice::ReadOnly))
                a.bundle = system.readAll() + '\n';
        }
        a.bundle += a.extra;
    }
    return a.bundle;
}

// Idle connections a loop keeps for the next transfer, and how long one may stay idle before it is
// dropped (servers close idle connections, and a request sent on one that just closed cannot be sent
// again). As many as a backup or a restore has transfers in flight: with fewer, every burst of small
// files that ended together connected again for a sixteenth of its requests.
constexpr std::size_t idleHandlesKept = 32;
constexpr long idleConnectionSeconds = 30;
// An upload whose body the transfer reads from a file runs on a loop of its own above this size, and
// this many such loops are kept for the next ones (a backup has up to four large uploads in flight).
constexpr qint64 singleLoopBytes = 1024 * 1024;
constexpr std::size_t singleLoopsKept = 4;

// Whether nothing arrived on an idle connection: no bytes, no close, no error. A reply that no
// request asked for would otherwise be read as the answer to the next one (curl's own look at a
// reused connection takes waiting bytes for a live one).
bool idleQuiet(curl_socket_t socket) {
#ifdef Q_OS_WIN
    WSAPOLLFD look{socket, POLLRDNORM, 0};
    return ::WSAPoll(&look, 1, 0) == 0;
#else
    pollfd look{socket, POLLIN | POLLPRI, 0};
    return ::poll(&look, 1, 0) == 0;
#endif
}

} // namespace

class StreamedTransfer;

// The thread that runs a transport's streamed transfers, all on one curl multi handle: a transfer
// starts by joining it and its connection stays in the handle's cache for the next one (keep-alive,
// and the TLS session with it). curl reuses an idle connection only while nothing came on it (no
// bytes, no close, no error), and closes the connection of every transfer that did not end cleanly.
// One thread for all of them: waking a thread of its own for every small transfer cost more than
// the transfer. A transfer whose body is read from a file on the way out runs on a loop of its own
// (single), so a slow disk never holds the others back.
class TransferLoop : public std::enable_shared_from_this<TransferLoop> {
public:
    // kept: the idle connections the loop keeps for the next transfers.
    TransferLoop(bool single, std::size_t kept) : single_(single), kept_(kept) {}
    ~TransferLoop() {
        if (multi_)
            lib().multi_cleanup(multi_);
    }

    // Hands the transfer to the loop's thread (started when it does not run); false when the loop
    // takes no more.
    bool add(StreamedTransfer* transfer);
    // The transport closed: no new transfers, and the connections close with the last one.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (running_) {
            lib().multi_wakeup(multi_);
        } else if (multi_) {
            lib().multi_cleanup(multi_);
            multi_ = nullptr;
        }
    }
    // Any thread: the loop looks at its transfers' flags at once. One wake-up stands for all that
    // come before the loop turns: each costs a write and a thread's wake-up.
    void wake() {
        if (nudged_.exchange(true))
            return;
        std::lock_guard lock(mutex_);
        if (running_)
            lib().multi_wakeup(multi_);
    }

    // The loop's thread alone. A transfer that ended cleanly leaves its connection idle, known by
    // its local port; the next transfer curl puts on that connection takes it back.
    void keepIdle(long port, curl_socket_t socket) {
        if (port <= 0 || socket == CURL_SOCKET_BAD)
            return;
        std::erase_if(idle_, [&](const Idle& i) { return i.port == port || i.socket == socket; });
        if (idle_.size() >= 2 * kept_)
            idle_.erase(idle_.begin());
        idle_.push_back({port, socket});
    }
    // The idle connection of this local port, if any.
    curl_socket_t takeIdle(long port) {
        for (auto it = idle_.begin(); it != idle_.end(); ++it)
            if (it->port == port) {
                const curl_socket_t socket = it->socket;
                idle_.erase(it);
                return socket;
            }
        return CURL_SOCKET_BAD;
    }
    // curl closes a connection's socket through this, so a socket number used again is never
    // taken for an idle connection that is gone.
    static int closeSocketThunk(void* self, curl_socket_t socket) {
        auto& idle = static_cast<TransferLoop*>(self)->idle_;
        std::erase_if(idle, [&](const Idle& i) { return i.socket == socket; });
#ifdef Q_OS_WIN
        return ::closesocket(socket);
#else
        return ::close(socket);
#endif
    }

    bool single() const { return single_; }

private:
    void run();
    // The loop's last call for a transfer.
    void release(StreamedTransfer* transfer);

    struct Idle {
        long port = 0;
        curl_socket_t socket = CURL_SOCKET_BAD;
    };
    std::vector<Idle> idle_;
    const bool single_;
    const std::size_t kept_;
    std::atomic<bool> nudged_ = false;
    std::mutex mutex_;
    CURLM* multi_ = nullptr; // made with the first transfer, kept with its connections
    bool running_ = false;   // the thread runs
    int held_ = 0;           // transfers added and not yet let go
    bool closed_ = false;
    std::vector<StreamedTransfer*> incoming_;
};

namespace {

// Keeps a transport's transfer loops for as long as the transport lives (transfers that end after it
// hold theirs on until then). Transfers take the loops in turn: one loop ran a backup's 32 uploads in
// flight at the pace of its one thread.
class TransferLoopHolder : public QObject {
public:
    static constexpr const char* name = "cr-transfer-loop";
    explicit TransferLoopHolder(QObject* parent) : QObject(parent) {
        setObjectName(QLatin1String(name));
        const int count = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
        for (int i = 0; i < count; ++i)
            loops_.push_back(std::make_shared<TransferLoop>(false, idleHandlesKept));
    }
    ~TransferLoopHolder() override { close(); }
    void close() {
        closed_ = true;
        for (const auto& loop : loops_)
            loop->close();
        for (const auto& loop : spare_)
            loop->close();
        spare_.clear();
    }
    std::shared_ptr<TransferLoop> next() { return loops_[turn_++ % loops_.size()]; }

    // A loop for one transfer, one that ran such a transfer before where there is one: its
    // connection (and TLS session) serves the next, as a file's upload in parts sends one part
    // after another.
    std::shared_ptr<TransferLoop> single() {
        if (spare_.empty())
            return std::make_shared<TransferLoop>(true, 1);
        std::shared_ptr<TransferLoop> loop = std::move(spare_.back());
        spare_.pop_back();
        return loop;
    }
    void keepSingle(std::shared_ptr<TransferLoop> loop) {
        if (!closed_ && spare_.size() < singleLoopsKept)
            spare_.push_back(std::move(loop));
    }

private:
    std::vector<std::shared_ptr<TransferLoop>> loops_;
    std::vector<std::shared_ptr<TransferLoop>> spare_;
    std::size_t turn_ = 0;
    bool closed_ = false;
};

// The threads that run transfer loops are kept for the next ones.
QThreadPool* transferThreads() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4096);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

// Set by a transfer's loop once it is done with the transfer.
struct TransferDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

TransferLoopHolder* loopsOf(QObject* transport) {
    auto* holder = dynamic_cast<TransferLoopHolder*>(
        transport->findChild<QObject*>(QLatin1String(TransferLoopHolder::name), Qt::FindDirectChildrenOnly));
    if (!holder)
        holder = new TransferLoopHolder(transport);
    return holder;
}

} // namespace

// What the transport keeps of a transfer over a connection of its own, to stop it when it closes.
class SocketUpload {
public:
    explicit SocketUpload(HttpTransport* transport) : owner_(transport) { owner_->uploads_.insert(this); }
    virtual ~SocketUpload() {
        if (owner_)
            owner_->uploads_.remove(this);
    }
    void closeFromTransport() {
        owner_ = nullptr;
        stopFromTransport();
    }

protected:
    virtual void stopFromTransport() = 0;
    QPointer<HttpTransport> owner_;
};

// A request with a body, or one with a streamed reply, through libcurl. The transfer runs on the
// transport's transfer loop, so neither the TLS work nor the socket's pace ever waits on this
// thread; the body device stays on this thread and is read ahead into a bounded queue, and a reply is
// handed over the same way, the transfer pausing while the reader is behind. The watchdogs are those
// of every other exchange: connecting (with the TLS handshake) by curl, sending and receiving by the
// loop, which also answers a cancel within a few milliseconds. Redirects are never followed and
// nothing is ever sent twice.
class StreamedTransfer : public QObject, public SocketUpload {
public:
    StreamedTransfer(HttpTransport* transport, CancellationHandle token, ReplyType type)
        : SocketUpload(transport), timeouts_(transport->timeouts()), token_(std::move(token)), type_(type),
          shared_(loopsOf(transport)->next()) {
        connect(token_.get(), &CancellationToken::cancelled, this, [this] { stop(true); });
        if (token_->isCancelled() || transport->closed())
            error_ = TransportError{true};
        else if (!curl::library())
            error_ = TransportError{false};
    }

    ~StreamedTransfer() override {
        if (device_)
            device_->disconnect(this);
        stopRequested_ = true;
        // The loop sets up and cleans up curl's side itself; it lets go of this transfer at once.
        if (workerDone_) {
            std::unique_lock lock(workerDone_->mutex);
            // A transfer that ended has mostly been let go already: waking the loop for nothing
            // cost a write and a thread's wake-up for every request.
            if (!workerDone_->done) {
                lock.unlock();
                wakeWorker();
                lock.lock();
                workerDone_->changed.wait(lock, [this] { return workerDone_->done; });
            }
        }
        if (loop_ && loop_->single() && owner_)
            loopsOf(owner_)->keepSingle(std::move(loop_));
    }

    // Prepares the request and hands it to its transfer loop; throws TransportError when it cannot
    // be sent at all. curl's handles are made, set up and cleaned up by the loop: a small upload's
    // share of that work kept this thread busier than the rest of its request.
    void start(const HttpRequestSpec& outgoing) {
        if (error_)
            throw *error_;
        const QUrl& url = outgoing.url;
        if ((url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
            url.host().isEmpty())
            throw TransportError{false};
        target_ = url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toLatin1();

        const QByteArray& method = outgoing.method;
        method_ = method;
        hasBody_ = !std::holds_alternative<std::monostate>(outgoing.body);
        if (const auto* stream = std::get_if<ByteStreamBody>(&outgoing.body)) {
            streamBody_ = true;
            direct_ = stream->direct;
            if (!direct_)
                device_ = stream->device;
            length_ = uploadLength(outgoing.headers, *stream);
            if (length_ < 0 || (!direct_ && !device_))
                throw TransportError{false};
            bodyLength_ = length_;
            if (device_)
                connect(device_.get(), &QIODevice::readyRead, this, [this] { pump(); });
        } else {
            if (const auto* json = std::get_if<Json>(&outgoing.body)) {
                const std::string text = json->dump();
                fixedBody_ = QByteArray(text.data(), qsizetype(text.size()));
            } else if (const auto* bytes = std::get_if<QByteArray>(&outgoing.body)) {
                fixedBody_ = *bytes;
            } else if (const auto* form = std::get_if<MultipartForm>(&outgoing.body)) {
                fixedBody_ = formBytes(*form);
            }
            if (hasBody_)
                bodyLength_ = fixedBody_.size();
        }

        // curl frames the body and owns the connection; "Expect:" keeps it from waiting for a
        // 100 Continue that many servers never send.
        headerLines_.reserve(outgoing.headers.size() + 1);
        headerLines_.append(QByteArrayLiteral("expect:"));
        for (const auto& [name, value] : outgoing.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "connection" || lower == "transfer-encoding" ||
                lower == "content-length" || lower == "expect")
                continue;
            // "name;" is curl's way of sending a header with an empty value.
            headerLines_.append(value.isEmpty() ? name + ';' : name + ": " + value);
            hasContentType_ = hasContentType_ || lower == "content-type";
        }

        pump();
        // A body read from a file by the transfer itself may wait on the disk: it gets a loop of
        // its own unless it is small.
        const bool single = direct_ && length_ > singleLoopBytes;
        loop_ = single ? loopsOf(owner_)->single() : shared_;
        shared_.reset();
        workerDone_ = std::make_shared<TransferDone>();
        if (!loop_->add(this)) {
            workerDone_.reset();
            throw TransportError{true};
        }
    }

    // The loop's side (its thread alone), in this order: attach, then tick now and then until it
    // returns false or curl reports the transfer done (ended), then complete.

    // Makes and adds this transfer's handle; false when it cannot run.
    bool attach(CURLM* multi) {
        lastActivity_ = std::chrono::steady_clock::now();
        if (stopRequested_)
            return false;
        return setUp(multi);
    }
    void ended(bool failed) {
        ended_ = true;
        endedFailed_ = failed;
    }
    bool hasEnded() const { return ended_; }
    // Once ended: when it was stopped before its request went out because the connection curl
    // picked had something on it, starts it again on a fresh one; false when it is done.
    bool again() {
        if (!stale_)
            return false;
        stale_ = false;
        ended_ = endedFailed_ = false;
        lib().multi_remove_handle(multi_, easy_);
        lib().easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
        if (lib().multi_add_handle(multi_, easy_) == CURLM_OK)
            return true;
        ended(true);
        return false;
    }

    // The watchdogs; false once the transfer must stop (stopped, or a time limit passed).
    bool tick(std::chrono::steady_clock::time_point now) {
        if (stopRequested_)
            return false;
        if (phase_ == Phase::Connecting) {
            curl_off_t pretransfer = 0;
            lib().easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                phase_ = bodyLength_ > 0 ? Phase::Sending : Phase::Receiving;
                lastActivity_ = now;
                requestSent_ = now;
            }
        }
        if (phase_ == Phase::Sending) {
            curl_off_t sent = 0;
            lib().easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
            if (sent != lastSent_) {
                lastSent_ = sent;
                lastActivity_ = now;
            }
            // A small fixed body goes out with the request head and may not count as sent.
            if (sent >= bodyLength_ || replyStarted_ || (!device_ && (!direct_ || inlined_) && bodyLength_ <= 65536)) {
                phase_ = Phase::Receiving;
                lastActivity_ = now;
                requestSent_ = now;
            } else if (now - lastActivity_ > timeouts_.send) {
                return false;
            }
        }
        bool resume = false;
        {
            std::lock_guard lock(mutex_);
            // A reader that is behind holds the transfer back; that is not the server's silence.
            if (phase_ == Phase::Receiving && writePaused_)
                lastActivity_ = now;
            resume = std::exchange(resume_, false);
        }
        // The headers have the limit from the request's end to their own, however they trickle in;
        // the body has it between two pieces.
        if (phase_ == Phase::Receiving && !replyStarted_ && now - requestSent_ > timeouts_.receive)
            return false;
        if (phase_ == Phase::Receiving && replyStarted_ && now - lastActivity_ > timeouts_.receive)
            return false;
        if (resume) {
            lastActivity_ = now;
            lib().easy_pause(easy_, CURLPAUSE_CONT);
        }
        return true;
    }

    // Takes the handle out (curl keeps the connection of a transfer that ended cleanly and closes
    // any other), decodes a JSON reply and wakes the reader.
    void complete() {
        const bool failed = !ended_ || endedFailed_ || refused_;
        if (easy_) {
            if (!failed) {
                curl_socket_t socket = CURL_SOCKET_BAD;
                long port = 0;
                lib().easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket);
                lib().easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port);
                loop_->keepIdle(port, socket);
            }
            if (multi_)
                lib().multi_remove_handle(multi_, easy_);
            lib().easy_cleanup(easy_);
            easy_ = nullptr;
        }
        if (headerList_) {
            lib().slist_free_all(headerList_);
            headerList_ = nullptr;
        }
        HttpReply decoded;
        if (type_ == ReplyType::Json && !failed) {
            QByteArray body;
            {
                std::lock_guard lock(mutex_);
                body = std::exchange(in_, {});
                queued_ = 0;
                decoded.headers = replyHeaders_;
            }
            decodeBody(decoded, body);
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            failed_ = failed;
            decoded_ = std::move(decoded);
        }
        notify();
    }
    // The last call of the loop for this transfer: nothing of it is touched afterwards.
    void letGo() {
        const std::shared_ptr<TransferDone> done = workerDone_;
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    }

    // Waits until the final reply headers are in; throws TransportError.
    QCoro::Task<void> waitHeaders() {
        for (;;) {
            if (error_)
                throw *error_;
            {
                std::lock_guard lock(mutex_);
                if (headersReady_) {
                    status_ = replyStatus_;
                    headers_ = replyHeaders_;
                    break;
                }
                if (finished_)
                    throw TransportError{false};
            }
            co_await waiter_.next();
        }
        if (status_ >= 600)
            throw TransportError{false};
    }

    // Waits until the loop is done with a JSON reply; throws TransportError when it was
    // stopped.
    QCoro::Task<void> waitFinished() {
        for (;;) {
            if (error_)
                throw *error_;
            {
                std::lock_guard lock(mutex_);
                if (finished_)
                    break;
            }
            co_await waiter_.next();
        }
    }
    // Once finished: whether the reply's body arrived whole (it then was decoded).
    bool bodyFailed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    // Once finished without failure: the decoded body (isJson, json and text of the reply).
    void takeDecoded(HttpReply& reply) {
        std::lock_guard lock(mutex_);
        consumed_ = true;
        reply.isJson = decoded_.isJson;
        reply.json = std::move(decoded_.json);
        reply.text = std::move(decoded_.text);
    }

    int status() const { return status_; }
    const HeaderList& headers() const { return headers_; }
    bool endsAtClose() const {
        std::lock_guard lock(mutex_);
        return replyEndsAtClose_;
    }
    // A JSON body over the cap, not read.
    bool oversized() const {
        std::lock_guard lock(mutex_);
        return oversized_;
    }

    QCoro::Task<std::optional<QByteArray>> nextPiece() {
        for (;;) {
            if (error_)
                throw *error_;
            bool resume = false;
            std::optional<QByteArray> piece;
            {
                std::lock_guard lock(mutex_);
                // Pieces pass on as they were filled (no copy), and the next bytes go to a buffer
                // the reader has let go of: fresh memory costs a page fault per page.
                if (!ready_.empty()) {
                    piece = std::move(ready_.front());
                    ready_.pop_front();
                } else if (!in_.isEmpty()) {
                    piece = std::exchange(in_, recycledBuffer());
                }
                if (piece) {
                    queued_ -= piece->size();
                    if (type_ == ReplyType::ByteStream)
                        handedOut_[handedNext_++ % handedOut_.size()] = *piece;
                    if (writePaused_ && queued_ < streamedReadBuffer) {
                        writePaused_ = false;
                        resume = resume_ = true;
                    }
                } else if (finished_) {
                    if (failed_)
                        throw TransportError{false};
                    consumed_ = true;
                    co_return std::nullopt;
                }
            }
            if (resume)
                wakeWorker();
            if (piece)
                co_return piece;
            co_await waiter_.next();
        }
    }

    // A reply read to its end has nothing left to stop.
    void abortTransfer() {
        if (!consumed_)
            stop(true);
    }

protected:
    void stopFromTransport() override { stop(true); }

private:
    void stop(bool cancelled) {
        if (error_)
            return;
        error_ = TransportError{cancelled};
        stopRequested_ = true;
        wakeWorker();
        waiter_.wake();
    }

    // Reads the body device ahead while the queue has room (this thread).
    void pump() {
        if (!device_ || error_ || fed_ >= length_)
            return;
        bool resume = false;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (outBytes_ >= uploadHighWater)
                    break;
            }
            if (fed_ >= length_)
                break;
            QByteArray piece(std::min(uploadPieceBytes, length_ - fed_), Qt::Uninitialized);
            const qint64 n = device_->read(piece.data(), piece.size());
            if (n < 0 || (n == 0 && device_->atEnd())) {
                // The body failed or ended before its length: it cannot be sent again.
                stop(token_->isCancelled());
                return;
            }
            if (n == 0)
                break; // the device signals readyRead when it has more
            piece.truncate(n);
            fed_ += n;
            std::lock_guard lock(mutex_);
            outBytes_ += n;
            out_.push_back(std::move(piece));
            if (readPaused_) {
                readPaused_ = false;
                resume = resume_ = true;
            }
        }
        if (resume)
            wakeWorker();
    }

    // Wakes the loop from its wait on the connections (this thread).
    void wakeWorker() {
        if (loop_)
            loop_->wake();
    }

    // Tells this thread there is news; at most one wake-up is queued at a time (the loop).
    void notify() {
        {
            std::lock_guard lock(mutex_);
            if (notifyQueued_)
                return;
            notifyQueued_ = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    std::lock_guard lock(mutex_);
                    notifyQueued_ = false;
                }
                pump();
                waiter_.resumeNow();
            },
            Qt::QueuedConnection);
    }

    // Loop thread: curl's handle for this request, added to the loop's.
    bool setUp(CURLM* multi) {
        easy_ = lib().easy_init();
        if (!easy_)
            return false;
        lib().easy_setopt(easy_, CURLOPT_PRIVATE, this);
        lib().easy_setopt(easy_, CURLOPT_URL, target_.constData());
        lib().easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        lib().easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        lib().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        lib().easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        lib().easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        const QByteArray bundle = authorityBundle(easy_);
        if (!bundle.isEmpty()) {
            curl_blob blob{const_cast<char*>(bundle.constData()), size_t(bundle.size()), CURL_BLOB_COPY};
            lib().easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
        }
        lib().easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts_.connect.count()));
        // Small replies and request heads go out at once instead of waiting for an acknowledgement.
        lib().easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
        lib().easy_setopt(easy_, CURLOPT_MAXAGE_CONN, idleConnectionSeconds);
        // Large buffers only where bytes stream: curl allocates them for every transfer, and a JSON
        // reply or a small file's upload would pay for a MiB of heap each.
        if (type_ == ReplyType::ByteStream)
            lib().easy_setopt(easy_, CURLOPT_BUFFERSIZE, 512L * 1024);
        lib().easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &StreamedTransfer::headerThunk);
        lib().easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        lib().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &StreamedTransfer::writeThunk);
        lib().easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        if (streamBody_ && direct_ && length_ <= inlineBodyBytes) {
            // A small body read from its file goes out with the request's head, in one write: sent
            // apart, the head and the body cost the server two reads. Nothing is sent when the
            // file cannot be read whole.
            fixedBody_.resize(qsizetype(length_));
            for (qint64 at = 0; at < length_;) {
                const qint64 n = direct_->readAt(fixedBody_.data() + at, at, length_ - at);
                if (n <= 0)
                    return false;
                at += n;
            }
            inlined_ = true;
            lib().easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(fixedBody_.size()));
            lib().easy_setopt(easy_, CURLOPT_POSTFIELDS, fixedBody_.constData());
            lib().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.constData());
        } else if (streamBody_) {
            lib().easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE,
                              long(std::clamp<qint64>(length_, 16 * 1024, 512 * 1024)));
            lib().easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
            lib().easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, curl_off_t(length_));
            lib().easy_setopt(easy_, CURLOPT_READFUNCTION, &StreamedTransfer::readThunk);
            lib().easy_setopt(easy_, CURLOPT_READDATA, this);
            if (method_ != "PUT")
                lib().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.constData());
        } else if (hasBody_) {
            lib().easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(fixedBody_.size()));
            lib().easy_setopt(easy_, CURLOPT_POSTFIELDS, fixedBody_.constData());
            if (method_ != "POST")
                lib().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.constData());
        } else if (method_ == "HEAD") {
            lib().easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        } else {
            lib().easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
            if (method_ != "GET")
                lib().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.constData());
        }
        for (const QByteArray& line : std::as_const(headerLines_))
            headerList_ = lib().slist_append(headerList_, line.constData());
        // curl names a type of its own for such a body when the request names none.
        if (inlined_ && !hasContentType_)
            headerList_ = lib().slist_append(headerList_, "content-type:");
        lib().easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

        lib().easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &TransferLoop::closeSocketThunk);
        lib().easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, loop_.get());
        // Before the request goes out: a reused connection that something came on while it was idle
        // is not used, and a request is never sent twice (curl sends it again on a fresh connection
        // when a reused one closes before any reply, and a request with a body may already have
        // been acted on). Where that look is missing, every transfer has a connection of its own.
        if (lib().easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &StreamedTransfer::prereqThunk) != CURLE_OK ||
            lib().easy_setopt(easy_, CURLOPT_PREREQDATA, this) != CURLE_OK)
            lib().easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
        if (lib().multi_add_handle(multi, easy_) != CURLM_OK)
            return false;
        multi_ = multi;
        return true;
    }

    static size_t readThunk(char* buffer, size_t size, size_t count, void* self) {
        return static_cast<StreamedTransfer*>(self)->onRead(buffer, size * count);
    }
    static size_t writeThunk(char* data, size_t size, size_t count, void* self) {
        return static_cast<StreamedTransfer*>(self)->onWrite(data, size * count);
    }
    static size_t headerThunk(char* data, size_t size, size_t count, void* self) {
        return static_cast<StreamedTransfer*>(self)->onHeader(data, size * count);
    }
    // Called before every attempt to send the request: a second one is curl sending it again.
    static int prereqThunk(void* self, char*, char*, int, int localPort) {
        return static_cast<StreamedTransfer*>(self)->beforeRequest(localPort) ? CURL_PREREQFUNC_OK
                                                                              : CURL_PREREQFUNC_ABORT;
    }
    bool beforeRequest(int localPort) {
        const curl_socket_t idle = loop_->takeIdle(localPort);
        if (idle != CURL_SOCKET_BAD && !idleQuiet(idle)) {
            // Nothing went out yet: the transfer starts again on a connection of its own.
            stale_ = true;
            return false;
        }
        if (hasBody_ && ++attempts_ > 1)
            return false;
        return true;
    }

    // Loop: hands curl the next bytes of the queue, or pauses until there are some.
    size_t onRead(char* buffer, size_t room) {
        if (direct_) {
            if (directSent_ >= length_)
                return 0;
            const qint64 n = direct_->readAt(buffer, directSent_, std::min<qint64>(qint64(room), length_ - directSent_));
            if (n <= 0)
                return CURL_READFUNC_ABORT; // the body failed or ended before its length
            directSent_ += n;
            return size_t(n);
        }
        size_t copied = 0;
        bool wantMore = false;
        {
            std::lock_guard lock(mutex_);
            while (copied < room && !out_.empty()) {
                QByteArray& front = out_.front();
                const size_t n = std::min(room - copied, size_t(front.size() - outOffset_));
                std::memcpy(buffer + copied, front.constData() + outOffset_, n);
                copied += n;
                outOffset_ += qsizetype(n);
                if (outOffset_ == front.size()) {
                    out_.pop_front();
                    outOffset_ = 0;
                }
            }
            outBytes_ -= qint64(copied);
            if (copied == 0)
                readPaused_ = true;
            wantMore = outBytes_ < uploadHighWater / 2;
        }
        if (wantMore)
            notify();
        return copied == 0 ? CURL_READFUNC_PAUSE : copied;
    }

    // Loop: queues reply bytes for the reader, pausing while it is behind.
    size_t onWrite(const char* data, size_t n) {
        lastActivity_ = std::chrono::steady_clock::now();
        received_ += qint64(n);
        if (type_ == ReplyType::Json && received_ > jsonReplyLimit) {
            std::lock_guard lock(mutex_);
            oversized_ = true;
            return 0;
        }
        {
            std::lock_guard lock(mutex_);
            if (type_ == ReplyType::ByteStream && queued_ >= streamedReadBuffer) {
                writePaused_ = true;
                received_ -= qint64(n); // delivered again after the pause
                return CURL_WRITEFUNC_PAUSE;
            }
            if (type_ == ReplyType::ByteStream && in_.size() >= pieceBytes)
                ready_.push_back(std::exchange(in_, recycledBuffer()));
            in_.append(data, qsizetype(n));
            queued_ += qint64(n);
        }
        // A JSON reply is read whole, and so is a short stream: its reader hears of it once, when the
        // transfer ends.
        if (type_ == ReplyType::ByteStream && !shortStream_)
            notify();
        return n;
    }

    size_t refuse() {
        refused_ = true;
        return 0; // curl ends the transfer with a write error
    }

    // Loop: collects the reply's header blocks, skips informational ones and refuses a
    // block that could be read in more than one way.
    size_t onHeader(const char* data, size_t n) {
        // A header line is no sign of life: the headers have one limit for all of them.
        headerBytes_ += qint64(n);
        if (headerBytes_ > replyHeaderLimit)
            return refuse();
        if (replyStarted_)
            return n; // trailer fields
        QByteArray line(data, qsizetype(n));
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            block_.clear();
            http1_ = line.startsWith("HTTP/1.");
            return n;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.left(colon)) || !isFieldValue(line.mid(colon + 1)))
                return refuse();
            block_.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
            return n;
        }
        long code = 0;
        lib().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) {
            block_.clear();
            return n;
        }
        qint64 length = -1;
        bool endsAtClose = false;
        if (!readFraming(block_, http1_, int(code), method_, &length, &endsAtClose))
            return refuse();
        // A success before the whole body went out answers a request the server never read.
        if (streamBody_ && code < 300) {
            curl_off_t sent = 0;
            lib().easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
            if (sent < bodyLength_)
                return refuse();
        }
        const bool oversized = type_ == ReplyType::Json && length > jsonReplyLimit;
        // A stream of a known small length is handed over whole at its end: waking the reader for
        // its headers and each piece cost more than the bytes (a restore of many small files).
        shortStream_ = type_ == ReplyType::ByteStream && length >= 0 && length <= shortStreamBytes;
        replyStarted_ = true;
        lastActivity_ = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            headersReady_ = true;
            replyStatus_ = int(code);
            replyHeaders_ = std::move(block_);
            replyEndsAtClose_ = endsAtClose;
            oversized_ = oversized;
        }
        if (type_ == ReplyType::ByteStream && !shortStream_)
            notify();
        // Not a byte of a body that is too large is taken.
        return oversized ? 0 : n;
    }

    // A buffer handed out earlier that no one holds any more, emptied with its memory kept; else
    // none (under the mutex).
    QByteArray recycledBuffer() {
        for (QByteArray& kept : handedOut_)
            if (!kept.isNull() && kept.isDetached()) {
                QByteArray again = std::exchange(kept, {});
                again.resize(0);
                return again;
            }
        return {};
    }

    // This thread.
    ApiTimeouts timeouts_;
    // Set before the loop takes the transfer, then read by it.
    QByteArray target_;
    QList<QByteArray> headerLines_;
    CancellationHandle token_;
    ReplyType type_;
    std::shared_ptr<QIODevice> device_;
    std::shared_ptr<DirectBody> direct_; // read by the loop alone once it runs
    qint64 length_ = 0;
    qint64 fed_ = 0;
    QByteArray fixedBody_;
    int status_ = 0;
    HeaderList headers_;
    std::optional<TransportError> error_;
    SocketWaiter waiter_{this};
    std::shared_ptr<TransferLoop> shared_; // the transport's, until start picks the loop
    std::shared_ptr<TransferLoop> loop_;
    // The loop's own watchdog state.
    enum class Phase { Connecting, Sending, Receiving };
    Phase phase_ = Phase::Connecting;
    curl_off_t lastSent_ = -1;
    bool ended_ = false; // curl reported the transfer done
    bool endedFailed_ = false;
    bool stale_ = false;    // stopped before its request, on a connection something came on
    bool consumed_ = false; // the whole reply was read
    QByteArray method_;
    bool hasBody_ = false;
    bool streamBody_ = false;
    bool hasContentType_ = false;
    bool inlined_ = false; // a file's body read whole by the loop, sent with the head

    // curl's handles: made, used and cleaned up by the loop alone.
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headerList_ = nullptr;
    // Set before the loop takes the transfer.
    qint64 bodyLength_ = -1;
    std::shared_ptr<TransferDone> workerDone_;
    std::atomic<bool> stopRequested_ = false;

    // The loop's own.
    std::chrono::steady_clock::time_point lastActivity_;
    qint64 received_ = 0;
    qint64 directSent_ = 0;
    qint64 headerBytes_ = 0;
    HeaderList block_;
    bool http1_ = true;
    bool shortStream_ = false;
    bool replyStarted_ = false;
    bool refused_ = false;
    int attempts_ = 0;
    std::chrono::steady_clock::time_point requestSent_;

    // Shared, under the mutex.
    mutable std::mutex mutex_;
    std::deque<QByteArray> out_;
    qsizetype outOffset_ = 0;
    qint64 outBytes_ = 0;
    bool readPaused_ = false;
    bool resume_ = false;
    QByteArray in_;
    std::deque<QByteArray> ready_; // filled pieces waiting for the reader, before in_
    qint64 queued_ = 0;            // bytes in ready_ and in_
    // The last pieces handed to the reader, kept to fill again once the reader drops them.
    std::array<QByteArray, 6> handedOut_;
    std::size_t handedNext_ = 0;
    bool writePaused_ = false;
    bool headersReady_ = false;
    int replyStatus_ = 0;
    HeaderList replyHeaders_;
    bool replyEndsAtClose_ = false;
    bool oversized_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool notifyQueued_ = false;
    HttpReply decoded_; // a JSON reply's body, decoded by the loop
};

bool TransferLoop::add(StreamedTransfer* transfer) {
    {
        std::lock_guard lock(mutex_);
        // A single loop runs one transfer at a time; it is kept for the next with its connection.
        if (closed_ || (single_ && held_ > 0))
            return false;
        if (!multi_) {
            multi_ = lib().multi_init();
            if (!multi_)
                return false;
            lib().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long(kept_));
            // A connection for each transfer, as if each had its own: nothing is queued behind
            // another's slow reply.
            lib().multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
        }
        ++held_;
        incoming_.push_back(transfer);
        if (running_) {
            // The loop takes all that came at once; the first woke it.
            if (incoming_.size() == 1)
                lib().multi_wakeup(multi_);
            return true;
        }
        running_ = true;
    }
    transferThreads()->start([self = shared_from_this()] { self->run(); });
    return true;
}

void TransferLoop::release(StreamedTransfer* transfer) {
    {
        std::lock_guard lock(mutex_);
        --held_;
    }
    transfer->letGo();
}

void TransferLoop::run() {
    using Clock = std::chrono::steady_clock;
    // How often the watchdogs look at every transfer when nothing nudged the loop.
    constexpr auto watchEvery = std::chrono::milliseconds(5);
    std::vector<StreamedTransfer*> active;
    std::vector<StreamedTransfer*> taken;
    auto watched = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            taken.swap(incoming_);
            if (taken.empty() && active.empty()) {
                running_ = false;
                if (closed_ && multi_) {
                    lib().multi_cleanup(multi_);
                    multi_ = nullptr;
                }
                return;
            }
        }
        for (StreamedTransfer* transfer : taken) {
            if (transfer->attach(multi_)) {
                active.push_back(transfer);
                continue;
            }
            transfer->complete();
            release(transfer);
        }
        taken.clear();

        int running = 0;
        lib().multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = lib().multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* owner = nullptr;
            lib().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            if (owner)
                reinterpret_cast<StreamedTransfer*>(owner)->ended(message->data.result != CURLE_OK);
        }
        const auto now = Clock::now();
        const bool watch = nudged_.exchange(false) || now - watched >= watchEvery;
        if (watch)
            watched = now;
        for (auto it = active.begin(); it != active.end();) {
            StreamedTransfer* transfer = *it;
            if (transfer->hasEnded() ? transfer->again() : (!watch || transfer->tick(now))) {
                ++it;
                continue;
            }
            transfer->complete();
            release(transfer);
            it = active.erase(it);
        }
        if (active.empty())
            continue;
        lib().multi_poll(multi_, nullptr, 0, pollMs, nullptr);
    }
}

class HttpExchange : public QObject {
public:
    HttpExchange(HttpTransport* transport, CancellationHandle token)
        : transport_(transport), timeouts_(transport->timeouts()), token_(std::move(token)) {
        transport_->open_.insert(this);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] {
            timedOut_ = true;
            stopReply();
        });
        connect(token_.get(), &CancellationToken::cancelled, this, [this] {
            cancelled_ = true;
            stopReply();
        });
        if (token_->isCancelled())
            cancelled_ = true;
    }

    ~HttpExchange() override {
        if (transport_)
            transport_->open_.remove(this);
        releaseReply();
    }

    void start(const HttpRequestSpec& outgoing) {
        if (cancelled_ || transport_->closed())
            return;
        QNetworkRequest request(outgoing.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : outgoing.headers)
            request.setRawHeader(name, value);

        // Only requests without a body come here (see send): Qt's network layer sends a request
        // again when the connection closes before a reply.
        reply_ = transport_->manager_->sendCustomRequest(request, outgoing.method);

        // Connecting ends with the first proof of a connection; the reply headers then have the
        // receive limit.
        // A finished TLS handshake proves the connection as well (a new HTTPS connection).
        connect(reply_, &QNetworkReply::encrypted, this, [this] {
            if (phase_ == Phase::Connecting)
                enter(Phase::AwaitingHeaders);
        });
        connect(reply_, &QNetworkReply::requestSent, this, [this] {
            if (phase_ == Phase::Connecting)
                enter(Phase::AwaitingHeaders);
        });
        // The network layer reads ahead only this far: a reply is never taken faster than it is
        // read, and one over the JSON cap is stopped before much of it is in memory.
        reply_->setReadBufferSize(streamedReadBuffer);
        method_ = outgoing.method;
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            onHeaders();
            if (!finished_)
                timer_.start(timeouts_.receive);
            wake();
        });
        connect(reply_, &QNetworkReply::finished, this, [this] {
            finished_ = true;
            timer_.stop();
            wake();
        });
        enter(Phase::Connecting);
    }

    // Waits until the reply headers are in; throws TransportError.
    QCoro::Task<int> waitHeaders() {
        for (;;) {
            throwIfStopped();
            if (!reply_)
                throw TransportError{true};
            if (headers_ || finished_)
                break;
            co_await waiter_.next();
        }
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() >= 600)
            throw TransportError{false};
        // The same framing rules as the streamed transfers.
        bool endsAtClose = false;
        const bool http1 = !reply_->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        if (!readFraming(headers(), http1, status.toInt(), method_, &announced_, &endsAtClose))
            throw TransportError{false};
        // Headers that arrived count as a reply even when the connection broke right after them;
        // the body reader reports that break.
        co_return status.toInt();
    }

    // The reply's content-length, -1 when it has none.
    qint64 announcedLength() const { return announced_; }

    HeaderList headers() const {
        HeaderList out;
        if (!reply_)
            return out;
        for (const auto& [name, value] : reply_->rawHeaderPairs())
            out.append({name.toLower(), value});
        return out;
    }

    // Hands a streamed reply's body over from a transfer of its own.
    void adopt(std::shared_ptr<StreamedTransfer> transfer) { streamed_ = std::move(transfer); }

    QCoro::Task<std::optional<QByteArray>> nextPiece() {
        if (streamed_) {
            auto keep = streamed_;
            co_return co_await keep->nextPiece();
        }
        for (;;) {
            throwIfStopped();
            if (!reply_)
                throw TransportError{cancelled_};
            if (reply_->bytesAvailable() > 0) {
                QByteArray piece = reply_->read(pieceBytes);
                co_return piece;
            }
            if (finished_) {
                if (reply_->error() != QNetworkReply::NoError && isTransportLevel(reply_->error()))
                    throw TransportError{false};
                co_return std::nullopt;
            }
            co_await waiter_.next();
        }
    }

    void abortTransfer() {
        if (streamed_)
            streamed_->abortTransfer();
        stopped_ = true;
        stopReply();
    }

    // Called by the transport when it closes.
    void closeFromTransport() {
        transport_ = nullptr;
        closedByTransport_ = true;
        stopReply();
    }

private:
    enum class Phase { Connecting, AwaitingHeaders, Body };

    void throwIfStopped() const {
        if (cancelled_ || closedByTransport_ || stopped_)
            throw TransportError{true};
        if (timedOut_)
            throw TransportError{false};
    }

    void enter(Phase phase) {
        phase_ = phase;
        switch (phase) {
        case Phase::Connecting:
            timer_.start(timeouts_.connect);
            break;
        case Phase::AwaitingHeaders:
        case Phase::Body:
            timer_.start(timeouts_.receive);
            break;
        }
    }

    void onHeaders() {
        if (headers_ || !reply_)
            return;
        if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        headers_ = true;
        enter(Phase::Body);
        wake();
    }

    void wake() { waiter_.wake(); }

    void stopReply() {
        timer_.stop();
        if (reply_ && !finished_)
            reply_->abort();
        wake();
    }

    void releaseReply() {
        if (!reply_)
            return;
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }

    QPointer<HttpTransport> transport_;
    ApiTimeouts timeouts_;
    CancellationHandle token_;
    QPointer<QNetworkReply> reply_;
    std::shared_ptr<StreamedTransfer> streamed_;
    QTimer timer_;
    Phase phase_ = Phase::Connecting;
    SocketWaiter waiter_{this};
    QByteArray method_;
    qint64 announced_ = -1;
    bool headers_ = false;
    bool finished_ = false;
    bool timedOut_ = false;
    bool cancelled_ = false;
    bool stopped_ = false;
    bool closedByTransport_ = false;
};

QByteArray HttpReply::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QCoro::Task<std::optional<QByteArray>> ReplyBodyStream::next() {
    if (!exchange_)
        co_return std::nullopt;
    auto keep = exchange_;
    co_return co_await keep->nextPiece();
}

void ReplyBodyStream::abort() {
    if (exchange_)
        exchange_->abortTransfer();
    exchange_.reset();
}

HttpTransport::HttpTransport(ApiTimeouts timeouts, QObject* parent)
    : QObject(parent), timeouts_(timeouts), manager_(new QNetworkAccessManager(this)) {
    manager_->setCookieJar(nullptr);
    manager_->setAutoDeleteReplies(false);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void trustStreamedAuthorities(const QByteArray& pem) {
    Authorities& a = authorities();
    std::lock_guard lock(a.mutex);
    a.extra += pem + '\n';
    a.bundle.clear();
}

HttpTransport::~HttpTransport() {
    close();
}

void HttpTransport::close() {
    closed_ = true;
    const auto open = open_;
    open_.clear();
    for (HttpExchange* exchange : open)
        exchange->closeFromTransport();
    const auto uploads = uploads_;
    uploads_.clear();
    for (SocketUpload* upload : uploads)
        upload->closeFromTransport();
    loopsOf(this)->close();
    manager_->clearConnectionCache();
}

QCoro::Task<HttpReply> HttpTransport::send(HttpRequestSpec outgoing, CancellationHandle token) {
    if (closed_)
        throw TransportError{true};
    if (!token)
        token = newCancellation();
    // Nothing goes out with a method or a header that could be read as more than it says.
    if (!isToken(outgoing.method))
        throw TransportError{false};
    for (const auto& [name, value] : outgoing.headers)
        if (!isToken(name) || !isFieldValue(value))
            throw TransportError{false};
    const auto* stream = std::get_if<ByteStreamBody>(&outgoing.body);
    if (stream && (!(stream->device || stream->direct) || uploadLength(outgoing.headers, *stream) < 0))
        throw TransportError{false};
    // Every request with a body, and every streamed reply, is a transfer of its own: it is sent
    // once, and only on a connection that nothing came on while it was idle.
    if (!std::holds_alternative<std::monostate>(outgoing.body) || outgoing.type == ReplyType::ByteStream) {
        auto transfer = std::make_shared<StreamedTransfer>(this, token, outgoing.type);
        transfer->start(outgoing);
        co_await transfer->waitHeaders();
        HttpReply reply;
        reply.status = transfer->status();
        reply.headers = transfer->headers();
        reply.endsAtClose = transfer->endsAtClose();
        if (outgoing.type == ReplyType::ByteStream) {
            auto exchange = std::make_shared<HttpExchange>(this, token);
            exchange->adopt(std::move(transfer));
            reply.stream = std::make_shared<ReplyBodyStream>(exchange);
            co_return reply;
        }
        co_await transfer->waitFinished();
        if (transfer->bodyFailed()) {
            // A body over the cap is not read: the reply stands without one.
            if (!transfer->oversized())
                throw TransportError{false};
            co_return reply;
        }
        transfer->takeDecoded(reply);
        co_return reply;
    }
    auto exchange = std::make_shared<HttpExchange>(this, token);
    exchange->start(outgoing);
    HttpReply reply;
    reply.status = co_await exchange->waitHeaders();
    reply.headers = exchange->headers();
    if (exchange->announcedLength() > jsonReplyLimit) {
        exchange->abortTransfer();
        co_return reply;
    }
    QByteArray body;
    while (auto piece = co_await exchange->nextPiece()) {
        body += *piece;
        if (body.size() > jsonReplyLimit) {
            exchange->abortTransfer();
            co_return reply;
        }
    }
    decodeBody(reply, body);
    co_return reply;
}

} // namespace cr
