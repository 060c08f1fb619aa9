// Downloads, uploads and JSON calls against a server of the test's own that lies about its framing,
// answers what it was not asked, drips its headers, claims huge replies or takes a request and hangs
// up: what the user is shown, what is left in the download folder, how much the client let the
// server push at it, and how often the server got the request.

#include "api_test_support.h"
#include "core/backup/backup_files_io.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>

namespace tst_hostile_transfers_ns {

using namespace cr;
using apitest::Outcome;

// Runs ApiClient against a scripted TCP server in the same process and checks what a broken or
// dishonest reply leads to. For each table row hostileServers() names the call and the script to
// the server, signs the client in, may first warm up a connection through /warm, and then makes
// one call to /t. HostileConnection parses each request head, counts it in the server and passes
// it to HostileServer::answer(), which writes at once or leaves a callback for the end of the
// body. Large replies are refilled as the socket drains, which also feeds the pushed counter that
// the test compares with the row's limit.
const QString hostileUnreachable =
    QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again.");
const QString hostileInterrupted =
    QStringLiteral("Download interrupted. Check your connection and try again.");
// Expected where a 200 reply arrived but its content is refused, so these rows also expect status
// 200 and not 0.
const QString hostileUnusable = QStringLiteral("Unable to complete this request. Please try again shortly.");

constexpr qint64 fileBytes = 1024 * 1024;
constexpr qint64 uploadBytes = 32 * 1024 * 1024; // more than the loopback's buffers hold
constexpr qint64 mebibyte = 1024 * 1024;

// A xorshift generator with a fixed start value, of which each step gives its low byte. The output
// is the same on every run, and a shorter pattern is the beginning of a longer one. The start
// value must not be 0, because the generator would then stay at 0.
QByteArray hostilePattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

const QByteArray& fileContent() {
    // Built on the first call and then shared, so the reference stays valid and the server and the
    // final comparison use the same bytes.
    static const QByteArray bytes = hostilePattern(fileBytes);
    return bytes;
}

// The data is pasted in as it is and must already be valid JSON, quotes included: "\"fresh\""
// gives {"status":true,"data":"fresh"}.
QByteArray envelopeOf(const QByteArray& data) {
    return "{\"status\":true,\"data\":" + data + '}';
}

// An honest reply, whose length is counted from the finished body: 30 bytes for "fresh" in its
// envelope.
QByteArray jsonReplyOf(const QByteArray& data) {
    const QByteArray body = envelopeOf(data);
    return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray fileReplyOf(const QByteArray& bytes) {
    return "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: " +
           QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
}

// A body of a known size made as it is read, like a file of the user's.
class MadeBody : public QIODevice {
public:
    explicit MadeBody(qint64 size) : size_(size) { open(QIODevice::ReadOnly); }
    // QIODevice works out bytesAvailable() and atEnd() of a random-access device from this. The
    // base version returns 0, which would make the body look finished before the first read.
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Gives no more than is left: with a size of 1000 at position 900, a request for 4096
        // bytes gets 100, and at the end the result is 0.
        const qint64 n = std::min(maxSize, size_ - pos());
        std::memset(data, 'u', size_t(std::max<qint64>(n, 0)));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
};

struct RequestHead {
    QByteArray method;
    QByteArray path;
    // Stays 0 when the request names no length, which readMore() treats as a request without a
    // body.
    qint64 length = 0;
};

class HostileServer;

// One connection: reads request heads, passes over (and counts) their bodies, and lets the script
// answer at the head or once the body is in.
class HostileConnection : public QObject {
public:
    HostileConnection(HostileServer* server, qintptr descriptor);

    void write(const QByteArray& bytes) { socket_->write(bytes); }
    // Hands what was written to the system now (on loopback it is then at the client's socket).
    void flush() { socket_->flush(); }
    // disconnectFromHost() still sends what is waiting to be written before it closes, so a script
    // can write a reply and close straight after it.
    void close() { socket_->disconnectFromHost(); }
    // Stops taking bytes (the client's sending then stalls) or starts again.
    void pauseReading(bool paused) {
        // Resuming has to call readMore() itself, since bytes that arrived during the pause may
        // not raise readyRead again. The zero timer defers that to the event loop, so it never
        // runs inside the caller.
        paused_ = paused;
        if (!paused)
            QTimer::singleShot(0, this, [this] { readMore(); });
    }
    // Holds one callback, which runs once: when the last body byte has been passed over, or right
    // after answer() returns if the request has no body.
    void afterBody(std::function<void()> next) { afterBody_ = std::move(next); }
    // Writes total bytes of filler as the connection drains, chunked or not, then runs done.
    void stream(qint64 total, bool chunked, const QByteArray& prefix, const QByteArray& suffix,
                std::function<void()> done);
    // Writes the lines one at a time, intervalMs apart, then runs done.
    void trickle(QList<QByteArray> lines, int intervalMs, std::function<void()> done);

private:
    void readMore();
    void pump();

    HostileServer* server_;
    QTcpSocket* socket_;
    // Received but not yet parsed. It may end in the middle of a head or already hold the start of
    // the next request.
    QByteArray in_;
    // Above 0 the parser is inside a body; at 0 it expects a request head.
    qint64 bodyLeft_ = 0;
    bool paused_ = false;
    std::function<void()> afterBody_;
    // The streamed filler.
    qint64 streamLeft_ = 0;
    bool chunked_ = false;
    QByteArray suffix_;
    // Also marks an active stream: pump() does nothing while this is empty.
    std::function<void()> streamDone_;
};

class HostileServer : public QTcpServer {
public:
    QString call;   // download, upload, json or post download
    QString script; // how requests to /t are answered
    int connections = 0;
    // Keyed by the path as sent, so the warm-up under /warm does not count towards the requests to
    // /t.
    std::map<QByteArray, int> requests; // request heads per path
    qint64 pushed = 0;                  // reply bytes handed to the system
    // Set once the unrequested reply has been flushed; the test waits for it before it makes the
    // real call.
    bool staleSent = false;

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void answer(HostileConnection& c, const RequestHead& head);

protected:
    // Takes the place of Qt's queue of pending connections. The new object is a child of the
    // server and deletes itself on disconnect, so nobody has to keep the pointer.
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        new HostileConnection(this, descriptor);
    }
};

HostileConnection::HostileConnection(HostileServer* server, qintptr descriptor)
    : QObject(server), server_(server), socket_(new QTcpSocket(this)) {
    socket_->setSocketDescriptor(descriptor);
    // This limit is what makes a pause felt: once 64 KiB lie unread, Qt stops taking bytes from
    // the system, the system's buffers fill up and the client's sending stalls. Without a limit Qt
    // would go on collecting the body.
    socket_->setReadBufferSize(64 * 1024);
    connect(socket_, &QIODevice::readyRead, this, [this] { readMore(); });
    // Counts bytes when the system takes them, not when a script writes them, headers and chunk
    // framing included. The drained space is then refilled by pump().
    connect(socket_, &QIODevice::bytesWritten, this, [this](qint64 n) {
        server_->pushed += n;
        pump();
    });
    // Deletion is deferred because a close can be started from a callback inside readMore() or
    // pump(), which still use this object when the callback returns.
    connect(socket_, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
}

// Works through everything received so far, since one readyRead may bring part of a head, a head
// with some of its body, or more than one request. The state between calls is in_ and bodyLeft_.
void HostileConnection::readMore() {
    if (paused_)
        return;
    in_ += socket_->readAll();
    for (;;) {
        if (bodyLeft_ > 0) {
            // Drops only what belongs to this body: with 1000 bytes left and 1500 received, 1000
            // go and 500 stay to be parsed as the next head.
            const qint64 n = std::min<qint64>(bodyLeft_, in_.size());
            in_.remove(0, qsizetype(n));
            bodyLeft_ -= n;
            if (bodyLeft_ > 0)
                return;
            // The member is emptied before the callback runs, so the callback cannot run a second
            // time for a later request.
            if (auto next = std::exchange(afterBody_, {}))
                next();
            continue;
        }
        // An incomplete head stays in in_ until more bytes arrive.
        const qsizetype end = in_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = in_.left(end).split('\n');
        in_.remove(0, end + 4);
        RequestHead head;
        // "PUT /t HTTP/1.1" gives PUT and /t. value() returns an empty array for a missing part,
        // where an index would be out of range.
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        head.method = first.value(0);
        head.path = first.value(1);
        // Header names are compared without regard to case, and the value starts after the 15
        // characters of "content-length:".
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                head.length = line.mid(15).trimmed().toLongLong();
        // Counted as soon as the head is complete, so a request that the script never answers
        // counts as well.
        ++server_->requests[head.path];
        bodyLeft_ = head.length;
        server_->answer(*this, head);
        // answer() may have paused the connection. The body then stays unread, with bodyLeft_
        // still set, until readMore() runs again after the pause.
        if (paused_)
            return;
        if (bodyLeft_ == 0)
            if (auto next = std::exchange(afterBody_, {}))
                next();
    }
}

// The total covers the filler only; prefix and suffix come on top and have to be added to any
// content-length. In chunked form the prefix is a chunk of its own: the 23 bytes of the opening
// envelope go out under the size line "17", which is 23 in hexadecimal. After the first pump() the
// rest is driven by bytesWritten.
void HostileConnection::stream(qint64 total, bool chunked, const QByteArray& prefix, const QByteArray& suffix,
                               std::function<void()> done) {
    streamLeft_ = total;
    chunked_ = chunked;
    suffix_ = suffix;
    streamDone_ = std::move(done);
    // A chunk of size 0 would end a chunked body, so an empty prefix must not be written at all.
    // The same holds for the suffix in pump().
    if (!prefix.isEmpty())
        write(chunked ? QByteArray::number(prefix.size(), 16) + "\r\n" + prefix + "\r\n" : prefix);
    pump();
}

void HostileConnection::pump() {
    // Keeps less than 320 KiB of filler waiting in the socket: below 256 KiB one more piece of up
    // to 64 KiB is added. The server therefore offers data only as fast as the client takes it,
    // and pushed shows how much the client really let through.
    while (streamDone_ && socket_->bytesToWrite() < 256 * 1024) {
        if (streamLeft_ == 0) {
            if (!suffix_.isEmpty())
                write(chunked_ ? QByteArray::number(suffix_.size(), 16) + "\r\n" + suffix_ + "\r\n"
                               : suffix_);
            // Emptied before the call, so that a bytesWritten signal from whatever the callback
            // writes finds no active stream and cannot end it twice.
            std::exchange(streamDone_, {})();
            return;
        }
        // A full piece is 65536 bytes, with the chunk size line "10000"; only the last one can be
        // shorter.
        const qint64 n = std::min<qint64>(streamLeft_, 64 * 1024);
        const QByteArray piece(qsizetype(n), 'x');
        write(chunked_ ? QByteArray::number(n, 16) + "\r\n" + piece + "\r\n" : piece);
        streamLeft_ -= n;
    }
}

// Sends the first line now and passes the rest on through a timer, so done runs one interval after
// the last line. The timer belongs to this connection, so the chain stops when the connection is
// deleted.
void HostileConnection::trickle(QList<QByteArray> lines, int intervalMs, std::function<void()> done) {
    if (lines.isEmpty()) {
        done();
        return;
    }
    write(lines.takeFirst());
    QTimer::singleShot(intervalMs, this,
                       [this, lines, intervalMs, done] { trickle(lines, intervalMs, done); });
}

// Called by readMore() as soon as a head is complete, before its body is read. The callbacks
// capture the connection by reference, which works because the connection or a timer bound to it
// holds them. They must not capture head, which is gone when readMore() moves on.
void HostileServer::answer(HostileConnection& c, const RequestHead& head) {
    const bool file = call == QLatin1String("download");
    const QByteArray ordinary = file ? fileReplyOf(fileContent()) : jsonReplyOf("\"fresh\"");
    // Warm-up requests get a correct reply whatever the script is, which leaves a kept-alive
    // connection behind for the call under test.
    if (head.path == "/warm") {
        c.afterBody([this, &c, file] {
            c.write(file ? fileReplyOf(hostilePattern(64 * 1024)) : jsonReplyOf("\"warm\""));
            if (script != QLatin1String("stale reply on an idle connection"))
                return;
            // A whole reply that nobody asked for, on the connection the client keeps for later.
            QTimer::singleShot(300, &c, [this, &c] {
                c.write(jsonReplyOf("\"stale\""));
                c.flush();
                // Must follow the flush: a plain write would only queue the bytes, and the test
                // could send its request before the stale reply had left.
                staleSent = true;
            });
        });
        return;
    }
    // Less than half of the 1048576 bytes of the file, used by the scripts that cut it short.
    const QByteArray part = fileContent().left(500000);
    if (script == QLatin1String("stale reply on an idle connection")) {
        c.afterBody([&c, ordinary] { c.write(ordinary); });
    } else if (script == QLatin1String("no length, cut short")) {
        // With neither a length nor chunks, the close is the only end mark. The reply itself does
        // not show that 548576 bytes are missing; only the listed size can.
        c.afterBody([&c, part] {
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\n\r\n" + part);
            c.close();
        });
    } else if (script == QLatin1String("no length, whole file")) {
        // The same framing as the script above but with all the bytes, so the two differ only in
        // how much came before the close.
        c.afterBody([&c] {
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\n\r\n" + fileContent());
            c.close();
        });
    } else if (script == QLatin1String("HTTP/1.0 with a length, cut short")) {
        // Promises 1048576 bytes and sends 500000, so here the reply's own length gives the cut
        // away, without a listed size.
        c.afterBody([&c, part] {
            c.write("HTTP/1.0 200 OK\r\ncontent-length: " + QByteArray::number(fileBytes) + "\r\n\r\n" +
                    part);
            c.close();
        });
    } else if (script == QLatin1String("HTTP/1.0 without a length, cut short")) {
        c.afterBody([&c, part] {
            c.write("HTTP/1.0 200 OK\r\n\r\n" + part);
            c.close();
        });
    } else if (script == QLatin1String("length out of range")) {
        c.afterBody([&c] {
            // The envelope is sound, so only the length, which is far too large for a 64-bit
            // integer, can make the call fail.
            const QByteArray body = envelopeOf('"' + QByteArray(70, 'y') + '"');
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
                    "content-length: 99999999999999999999999\r\n\r\n" +
                    body);
            c.close();
        });
    } else if (script == QLatin1String("shorter than listed")) {
        // The framing is honest: 8 bytes are announced and sent. Only the size listed beforehand,
        // 1 MiB, contradicts it.
        c.afterBody([&c] { c.write(fileReplyOf("8 bytes!")); });
    } else if (script == QLatin1String("longer than listed")) {
        c.afterBody([&c] {
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ntransfer-encoding: "
                    "chunked\r\n\r\n");
            // Twice the listed size, properly ended by the zero chunk, so that the listed size is
            // the only thing broken.
            c.stream(2 * fileBytes, true, {}, {}, [&c] { c.write("0\r\n\r\n"); });
        });
    } else if (script == QLatin1String("chunked, last chunk missing")) {
        c.afterBody([&c] {
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ntransfer-encoding: "
                    "chunked\r\n\r\n");
            // All the filler arrives, but the connection closes without the zero chunk that ends a
            // chunked body.
            c.stream(fileBytes, true, {}, {}, [&c] { c.close(); });
        });
    } else if (script == QLatin1String("headers one line at a time")) {
        c.afterBody([&c, ordinary] {
            // Each line comes well within the limit, all of them together long after it.
            QList<QByteArray> lines{"HTTP/1.1 200 OK\r\n"};
            // With the status line and the rest there are 42 pieces, so the last one leaves after
            // 41 * 150 = 6150 ms. The client's limit for this script is 1500 ms, which no single
            // gap comes near.
            for (int i = 0; i < 40; ++i)
                lines.append("x-slow-" + QByteArray::number(i) + ": 1\r\n");
            // Skips the status line of the ordinary reply, which has already been sent as the
            // first piece. What follows would complete a correct reply if the client waited for
            // it.
            const qsizetype head = ordinary.indexOf("\r\n") + 2;
            lines.append(ordinary.mid(head));
            c.trickle(lines, 150, [] {});
        });
    } else if (script == QLatin1String("answered before the body, then reads it")) {
        // Written straight from the head, not through afterBody(), so the reply is on its way
        // while the client is still sending.
        c.write(ordinary);
        c.pauseReading(true);
        QTimer::singleShot(300, &c, [&c] { c.pauseReading(false); });
    } else if (script == QLatin1String("answered before the body, then hangs up")) {
        c.write(ordinary);
        // Makes readMore() return before it touches the body, so the large upload cannot drain
        // while the connection closes.
        c.pauseReading(true);
        c.close();
    } else if (script == QLatin1String("takes the request and hangs up")) {
        // The request has been received in full, so the client cannot know whether it took effect.
        // The rows that use this expect it to be sent only once.
        c.afterBody([&c] { c.close(); });
    } else if (script == QLatin1String("claims 2 GiB")) {
        c.afterBody([&c] {
            c.write(
                "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2147483648\r\n\r\n");
            // Offers 64 MiB of the 2 GiB and then closes. A client that read on would take the
            // pushed count past the 48 MiB limit of these rows.
            c.stream(64 * mebibyte, false, "{\"status\":true,\"data\":\"", {}, [&c] { c.close(); });
        });
    } else if (script == QLatin1String("64 MiB envelope, chunked")) {
        c.afterBody([&c] {
            c.write(
                "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n");
            // The suffix closes the string and the object, so this is a complete and valid
            // envelope, and only its size can be the reason to refuse it.
            c.stream(64 * mebibyte, true, "{\"status\":true,\"data\":\"", "\"}",
                     [&c] { c.write("0\r\n\r\n"); });
        });
    } else if (script == QLatin1String("64 MiB envelope with its length")) {
        c.afterBody([&c] {
            const QByteArray open = "{\"status\":true,\"data\":\"";
            c.write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                    QByteArray::number(open.size() + 64 * mebibyte + 2) + "\r\n\r\n");
            c.stream(64 * mebibyte, false, open, "\"}", [] {});
        });
    } else {
        // Aborts the run when a table row names a script that has no branch here; otherwise the
        // client would just wait for an answer.
        qFatal("unknown script %s", qPrintable(script));
    }
}

struct CallResult {
    Outcome outcome;
    Json data;
};

// The method and options are held by value, so they live in the coroutine frame for as long as the
// request does. *data is assigned only on success and keeps its earlier value when the request
// throws.
QCoro::Task<void> jsonCall(ApiClient* client, QString method, RequestOptions options, Json* data) {
    const ApiReply reply =
        co_await client->request(std::move(method), QStringLiteral("/t"), std::move(options));
    *data = reply.data;
}

// Feeds the stream directly into the file writer, so a transfer that fails in the middle also
// tests what the writer leaves in the folder. Without a value in listed there is no size to hold
// the reply against.
QCoro::Task<void> saveDownload(ApiClient* client, QString folder, std::optional<qint64> listed) {
    co_await BackupFiles::write(std::move(folder), QStringLiteral("file.bin"),
                                client->downloadStream(QStringLiteral("/t"), listed));
}

class HostileTransfersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySecureStorage> store;

    // The content-length header has to match the size of the made body, because the server uses it
    // to tell where the body ends.
    RequestOptions uploadOptions(qint64 size) {
        RequestOptions options;
        options.authenticated = false;
        options.body = ByteStreamBody{std::make_shared<MadeBody>(size), nullptr};
        options.headers = {{QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                           {QStringLiteral("content-length"), QString::number(size)}};
        return options;
    }

private Q_SLOTS:
    void initTestCase() { store = std::make_unique<MemorySecureStorage>(); }

    void hostileServers_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("listed");    // the size the file manager lists, -1: none
        QTest::addColumn<QString>("message");  // empty: the call succeeds with the server's real answer
        QTest::addColumn<int>("requests");     // requests to the path that the server saw
        QTest::addColumn<qint64>("maxPushed"); // what the client may let the server push, -1: any

        const QString download = QStringLiteral("download");
        // Fills two columns: as maxPushed it means no limit, as listed it means that no size is
        // known.
        const qint64 any = -1;
        QTest::newRow("download: stale reply on an idle connection")
            << download << "stale reply on an idle connection" << fileBytes << "" << 1 << any;
        QTest::newRow("download: no length, cut short")
            << download << "no length, cut short" << fileBytes << hostileInterrupted << 1 << any;
        QTest::newRow("download: no length, whole file")
            << download << "no length, whole file" << fileBytes << "" << 1 << any;
        // The same complete reply as in the row above, but without a listed size. Nothing then
        // shows that the close came at the right place, so the download has to count as
        // interrupted.
        QTest::newRow("download: no length and nothing listed")
            << download << "no length, whole file" << any << hostileInterrupted << 1 << any;
        QTest::newRow("download: HTTP/1.0 with a length, cut short")
            << download << "HTTP/1.0 with a length, cut short" << any << hostileInterrupted << 1 << any;
        QTest::newRow("download: HTTP/1.0 without a length, cut short")
            << download << "HTTP/1.0 without a length, cut short" << fileBytes << hostileInterrupted << 1
            << any;
        // Fails with the unreachable message, not the interrupted one that the cut-off bodies lead
        // to.
        QTest::newRow("download: length out of range")
            << download << "length out of range" << any << hostileUnreachable << 1 << any;
        QTest::newRow("download: shorter than listed")
            << download << "shorter than listed" << fileBytes << hostileInterrupted << 1 << any;
        QTest::newRow("download: longer than listed")
            << download << "longer than listed" << fileBytes << hostileInterrupted << 1 << any;
        QTest::newRow("download: chunked, last chunk missing")
            << download << "chunked, last chunk missing" << any << hostileInterrupted << 1 << any;
        QTest::newRow("download: headers one line at a time")
            << download << "headers one line at a time" << fileBytes << hostileUnreachable << 1 << any;
        // This call is preceded by a warm-up, so the hang-up hits a kept-alive connection, and the
        // POST must still not be sent again.
        QTest::newRow("post download: takes the request and hangs up")
            << "post download"
            << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;

        // The client's cap, what the system buffers on loopback and a little more; the server
        // offers more than that.
        const qint64 bounded = 48 * mebibyte;
        const QString upload = QStringLiteral("upload");
        QTest::newRow("upload: stale reply on an idle connection")
            << upload << "stale reply on an idle connection" << any << "" << 1 << any;
        QTest::newRow("upload: answered before the body, then reads it")
            << upload << "answered before the body, then reads it" << any << hostileUnreachable << 1 << any;
        QTest::newRow("upload: answered before the body, then hangs up")
            << upload << "answered before the body, then hangs up" << any << hostileUnreachable << 1 << any;
        QTest::newRow("upload: takes the request and hangs up")
            << upload << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;
        QTest::newRow("upload: headers one line at a time")
            << upload << "headers one line at a time" << any << hostileUnreachable << 1 << any;

        QTest::newRow("upload: reply claims 2 GiB")
            << upload << "claims 2 GiB" << any << hostileUnusable << 1 << bounded;

        // Reads without a body go through Qt's network layer, every request with one through the
        // streamed transfers.
        const QString get = QStringLiteral("json get");
        QTest::newRow("json get: reply claims 2 GiB")
            << get << "claims 2 GiB" << any << hostileUnusable << 1 << bounded;
        QTest::newRow("json get: 64 MiB envelope, chunked")
            << get << "64 MiB envelope, chunked" << any << hostileUnusable << 1 << bounded;
        QTest::newRow("json get: 64 MiB envelope with its length")
            << get << "64 MiB envelope with its length" << any << hostileUnusable << 1 << bounded;
        QTest::newRow("json get: length out of range")
            << get << "length out of range" << any << hostileUnreachable << 1 << any;
        QTest::newRow("json get: headers one line at a time")
            << get << "headers one line at a time" << any << hostileUnreachable << 1 << any;

        const QString post = QStringLiteral("json post");
        QTest::newRow("json post: stale reply on an idle connection")
            << post << "stale reply on an idle connection" << any << "" << 1 << any;
        QTest::newRow("json post: taken and hung up on")
            << post << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;
        // The same script as the row above, but the warm-up makes the request go out on a reused
        // connection, where sending it again after a hang-up would be tempting. One request is
        // still the rule.
        QTest::newRow("json post: on a kept-alive connection, taken and hung up on")
            << "json post after warm-up"
            << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;
        QTest::newRow("json delete with a body: taken and hung up on")
            << "json delete"
            << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;
        QTest::newRow("json form post: taken and hung up on")
            << "json form"
            << "takes the request and hangs up" << any << hostileUnreachable << 1 << any;
        QTest::newRow("json post: reply claims 2 GiB")
            << post << "claims 2 GiB" << any << hostileUnusable << 1 << bounded;
        QTest::newRow("json post: length out of range")
            << post << "length out of range" << any << hostileUnreachable << 1 << any;
        QTest::newRow("json post: headers one line at a time")
            << post << "headers one line at a time" << any << hostileUnreachable << 1 << any;
    }

    void hostileServers() {
        QFETCH(QString, call);
        QFETCH(QString, script);
        QFETCH(qint64, listed);
        QFETCH(QString, message);
        QFETCH(int, requests);
        QFETCH(qint64, maxPushed);

        HostileServer server;
        const bool warmUp = script == QLatin1String("stale reply on an idle connection") ||
                            call == QLatin1String("json post after warm-up") ||
                            call == QLatin1String("post download");
        // Reduces the kinds of call to the three that decide the reply and the checks. "post
        // download" becomes download, and each json variant becomes json; call itself still tells
        // them apart when the request is made.
        const QString kind = call.startsWith(QLatin1String("json")) ? QStringLiteral("json")
                             : call == QLatin1String("upload")      ? QStringLiteral("upload")
                                                                    : QStringLiteral("download");
        server.call = kind;
        server.script = script;
        // Has to come before origin() is used, because the port is assigned only here.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The header limit is lowered so that dripped headers outlast it many times over in a
        // few seconds; everything else has time to spare on a loaded machine.
        const bool dripped = script == QLatin1String("headers one line at a time");
        ApiClient client(store.get(), ApiTimeouts{std::chrono::milliseconds(20000),
                                                  std::chrono::milliseconds(dripped ? 1500 : 20000),
                                                  std::chrono::milliseconds(20000)});
        client.configure(server.origin());
        // Downloads are the signed-in user's.
        const Json user = Json::object({{"user", Json::object({{"id", "user-1"}})}});
        const Json misc =
            Json::object({{"accessToken", "a-1"}, {"refreshToken", "r-1"}, {"sessionId", "s-1"}});
        // Signs in with a reply built on the spot, so the server needs no sign-in script.
        crtest::wait(client.accept(ApiReply{user, misc}));

        if (warmUp) {
            Outcome warm;
            if (kind == QLatin1String("download")) {
                warm = apitest::outcomeOf(client.download(QStringLiteral("/warm")));
            } else if (kind == QLatin1String("upload")) {
                auto warming =
                    client.request(QStringLiteral("PUT"), QStringLiteral("/warm"), uploadOptions(1000));
                warm = apitest::outcomeOf(std::move(warming));
            } else {
                warm = apitest::outcomeOf(
                    client.request(QStringLiteral("POST"), QStringLiteral("/warm"),
                                   {.body = Json::object({{"key", "k-0"}}), .authenticated = false}));
            }
            QVERIFY2(warm.ok, qPrintable(warm.message));
            // One connection shows that the warm-up left a single one for the call under test to
            // reuse.
            QCOMPARE(server.connections, 1);
            if (script == QLatin1String("stale reply on an idle connection"))
                QTRY_VERIFY(server.staleSent);
        }

        QTemporaryDir folder;
        Outcome outcome;
        Json data;
        if (call == QLatin1String("download")) {
            outcome = apitest::outcomeOf(saveDownload(
                &client, folder.path(), listed >= 0 ? std::optional<qint64>(listed) : std::nullopt));
        } else if (call == QLatin1String("post download")) {
            outcome = apitest::outcomeOf(
                client.download(QStringLiteral("/t"), {.postBody = Json::object({{"format", "csv"}})}));
        } else if (kind == QLatin1String("upload")) {
            outcome = apitest::outcomeOf(
                jsonCall(&client, QStringLiteral("PUT"), uploadOptions(uploadBytes), &data));
        } else {
            // The default is a POST with a JSON body; the json variants below change only the
            // method or the body.
            RequestOptions options{.body = Json::object({{"key", "k-1"}}), .authenticated = false};
            QString method = QStringLiteral("POST");
            if (call == QLatin1String("json get")) {
                method = QStringLiteral("GET");
                options.body = {};
            }
            if (call == QLatin1String("json delete"))
                method = QStringLiteral("DELETE");
            if (call == QLatin1String("json form")) {
                MultipartForm form;
                form.parts.append(MultipartPart{"note", {}, {}, "hello"});
                options.body = form;
            }
            outcome = apitest::outcomeOf(jsonCall(&client, method, std::move(options), &data), 60000);
        }

        if (message.isEmpty()) {
            QVERIFY2(outcome.ok, qPrintable(outcome.message));
            if (kind == QLatin1String("download")) {
                QFile saved(QDir(folder.path()).filePath(QStringLiteral("file.bin")));
                QVERIFY(saved.open(QIODevice::ReadOnly));
                // Compares every byte, so neither filler of the right size nor a reply meant for
                // another request can pass.
                QVERIFY(saved.readAll() == fileContent());
            } else {
                // The stale reply says "stale" and the warm-up "warm", so "fresh" proves that the
                // answer belongs to this very request.
                QVERIFY2(data == Json("fresh"), data.dump().c_str());
            }
        } else {
            QCOMPARE(outcome.message, message);
            // A reply that cannot be used keeps its status; everything else has none.
            QCOMPARE(outcome.status, message == hostileUnusable ? 200 : 0);
        }
        if (kind == QLatin1String("download")) {
            // Nothing under the final name unless it is the whole file, and never a partial file.
            const QStringList left = QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
            // A post download returns its bytes and saves nothing, so its folder must be empty as
            // well.
            QCOMPARE(left, message.isEmpty() && call == QLatin1String("download") ? QStringList{"file.bin"}
                                                                                  : QStringList());
        }
        // A request sent again goes out before the call ends.
        QCOMPARE(server.requests["/t"], requests);
        if (maxPushed >= 0)
            QVERIFY2(server.pushed < maxPushed, qPrintable(QString::number(server.pushed)));
        // Each outcome in the table, success or failure, must leave no live call behind, and this
        // is checked before close() could clear one away.
        QCOMPARE(client.liveCallCount(), 0);
        client.close();
    }
};

} // namespace tst_hostile_transfers_ns

CR_TEST_MAIN(tst_hostile_transfers_ns::HostileTransfersTest)
#include "tst_hostile_transfers.moc"
