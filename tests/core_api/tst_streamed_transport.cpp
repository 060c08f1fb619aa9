// The streamed transfers against servers of the test's own: uploads and downloads over TLS with a
// trusted, an untrusted and a misnamed certificate, replies that can be read in more than one way,
// and requests that could smuggle a header of their own.

#include "api_test_support.h"
#include "core/api/http_trust.h"

#include <QBuffer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstring>
#include <limits>
#include <optional>

using namespace cr;
using apitest::Outcome;

namespace {

// Runs ApiClient's uploads and stream downloads against CannedServer, a small loopback server that
// records what reaches it and sends back fixed bytes. A test sets the server's reply, points a new
// client at its origin, runs a call and turns it into an Outcome. It then compares both ends: the
// message the caller got, and the connections, heads and bodies the server saw. The server is
// local to the test, while the client is a member that cleanup closes afterwards.
const QString unreachable =
    QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again.");

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(CR_API_TEST_DATA "/tls/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test fixture %s", qPrintable(name));
    return file.readAll();
}

// Fills the buffer with a xorshift generator from a fixed start, so every call gives the same
// bytes, and a lost, repeated or swapped piece of a transfer breaks the comparison. The start must
// not be zero, which the shifts would keep at zero for ever.
QByteArray pattern(qsizetype size) {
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

// Reads each request (its head and a body of its content-length), answers with the reply it was
// given and closes; over TLS with the certificate it was given.
class CannedServer : public QTcpServer {
public:
    QByteArray reply;
    // Unset means plain HTTP. origin() picks the scheme by it, so it has to be set before the
    // origin is given to a client.
    std::optional<QSslConfiguration> tls;
    // Counted at accept, before any handshake: a client that refuses the certificate still counts
    // here but leaves received at zero.
    int connections = 0;
    qint64 received = 0; // request bytes after decryption
    QList<QByteArray> heads;
    // Gets an entry only once a body is complete, so an upload cut short leaves it empty.
    QList<QByteArray> bodies;

    QString origin(const QString& host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("%1://%2:%3").arg(QLatin1String(tls ? "https" : "http"), host).arg(serverPort());
    }

protected:
    // Reads a request in two phases: need stays at -1 until the blank line ends the head, then
    // holds the total size to wait for. A head of 100 bytes with a content-length of 1000 gives
    // start 104 and need 1104. Without a content-length the length is 0, and the reply goes out as
    // soon as the head is in.
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        QTcpSocket* socket = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket(this);
            ssl->setSslConfiguration(*tls);
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
        }
        // The socket needs its connected descriptor before startServerEncryption can begin the
        // handshake.
        socket->setSocketDescriptor(descriptor);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            ssl->startServerEncryption();
        auto buffer = std::make_shared<QByteArray>();
        auto need = std::make_shared<qint64>(-1);
        auto start = std::make_shared<qint64>(0);
        connect(socket, &QIODevice::readyRead, this, [this, socket, buffer, need, start] {
            const QByteArray in = socket->readAll();
            received += in.size();
            *buffer += in;
            if (*need < 0) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                heads.append(head);
                qint64 length = 0;
                // Splitting at the line feed leaves a carriage return behind the number, which
                // trimmed() drops.
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                *start = end + 4;
                *need = *start + length;
            }
            if (buffer->size() >= *need) {
                bodies.append(buffer->mid(*start, *need - *start));
                // The reply is looked up at this moment, so a test may change it between two
                // requests. disconnectFromHost still sends the pending bytes first, and the
                // maximum put into need keeps late bytes from causing a second answer.
                socket->write(reply);
                socket->disconnectFromHost();
                *need = std::numeric_limits<qint64>::max();
            }
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
};

QSslConfiguration serverTls(const QString& name) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(fixture(name + QStringLiteral(".crt")), QSsl::Pem));
    config.setPrivateKey(QSslKey(fixture(name + QStringLiteral(".key")), QSsl::Ec, QSsl::Pem));
    // The server asks for no client certificate; the check under test is the client's.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QByteArray jsonReply(const QByteArray& data) {
    const QByteArray body = R"({"status":true,"data":)" + data + '}';
    return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

std::shared_ptr<QBuffer> bodyOf(const QByteArray& bytes) {
    auto buffer = std::make_shared<QBuffer>();
    // The data must be set first, as QBuffer ignores setData once it is open.
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// Collects a download piece by piece until next() gives an empty optional. The path is held by
// value because the coroutine may outlive the caller's string; client and out are bare pointers
// and must stay valid until it ends. After a failure, out keeps the pieces that came before it.
QCoro::Task<void> readStream(ApiClient* client, QString path, QByteArray* out) {
    RawOptions options{.authenticated = false, .type = ReplyType::ByteStream};
    HttpReply reply = co_await client->raw(QStringLiteral("GET"), std::move(path), std::move(options));
    if (reply.status != 200 || !reply.stream)
        throw std::runtime_error("no stream");
    while (auto piece = co_await reply.stream->next())
        *out += *piece;
}

} // namespace

namespace tst_streamed_transport_ns {

// A body read by offset on the transfer's thread, failing from failAt on (-1: never).
class OffsetBody : public DirectBody {
public:
    OffsetBody(QByteArray bytes, qint64 failAt) : bytes_(std::move(bytes)), failAt_(failAt) {}
    qint64 size() const override { return bytes_.size(); }
    // Copies at most room bytes, fewer near the end. With failAt 2097155, a read at offset 2097152
    // gives the last 3 bytes if there is room, and the next, at 2097155, returns -1. size() still
    // reports the full length, so the body promises more than it delivers. failAt must not exceed
    // that length, since it bounds the copy.
    qint64 readAt(char* buffer, qint64 offset, qint64 room) override {
        if (failAt_ >= 0 && offset >= failAt_)
            return -1;
        const qint64 end = failAt_ >= 0 ? failAt_ : bytes_.size();
        const qint64 n = std::min(room, end - offset);
        std::memcpy(buffer, bytes_.constData() + offset, size_t(n));
        return n;
    }

private:
    QByteArray bytes_;
    qint64 failAt_;
};

} // namespace tst_streamed_transport_ns

class StreamedTransportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySecureStorage> store;
    // Declared after store, whose bare pointer it is given, so that it is destroyed first.
    std::unique_ptr<ApiClient> client;

    void makeClient(const QString& origin) {
        client = std::make_unique<ApiClient>(store.get(),
                                             ApiTimeouts{std::chrono::milliseconds(5000),
                                                         std::chrono::milliseconds(5000),
                                                         std::chrono::milliseconds(5000)});
        client->configure(origin);
    }

    // Fills the device member of ByteStreamBody; directBody fills the other one instead.
    Outcome upload(const QByteArray& bytes, ApiHeaders headers = {}, const QString& method = "PUT") {
        return apitest::outcomeOf(client->request(
            method, QStringLiteral("/upload"),
            {.body = ByteStreamBody{bodyOf(bytes), nullptr}, .authenticated = false, .headers = std::move(headers)}));
    }

private Q_SLOTS:
    void initTestCase() {
        // In place before any test runs, so the refused rows of tls() are refused although this
        // authority is trusted.
        trustStreamedAuthorities(fixture(QStringLiteral("test-authority.crt")));
        store = std::make_unique<MemorySecureStorage>();
    }

    void cleanup() {
        // Runs after each data row, also when a failed check returned early; client is null if
        // that happened before makeClient.
        if (client)
            client->close();
        client.reset();
    }

    // A body that the transfer reads itself arrives whole, or, when it fails part-way, stops the
    // request before its length was sent (the server never gets a complete body).
    void directBody_data() {
        QTest::addColumn<qint64>("failAt");
        QTest::newRow("whole") << qint64(-1);
        // Just past 2 MiB of a body of 5 MiB and 7 bytes, so the failure comes after reads that
        // succeeded.
        QTest::newRow("fails part-way") << qint64(2 * 1024 * 1024 + 3);
    }

    void directBody() {
        QFETCH(qint64, failAt);
        const QByteArray bytes = pattern(5 * 1024 * 1024 + 7);
        CannedServer server;
        server.reply = jsonReply(R"({"stored":true})");
        QVERIFY(server.listen(QHostAddress::LocalHost));
        makeClient(server.origin());
        auto body = std::make_shared<tst_streamed_transport_ns::OffsetBody>(bytes, failAt);
        const Outcome sent = apitest::outcomeOf(client->request(
            QStringLiteral("PUT"), QStringLiteral("/upload"),
            {.body = ByteStreamBody{nullptr, body}, .authenticated = false}));
        if (failAt < 0) {
            QVERIFY2(sent.ok, qPrintable(sent.message));
            QCOMPARE(server.bodies.size(), 1);
            QVERIFY(server.bodies.first() == bytes);
            return;
        }
        QCOMPARE(sent.message, unreachable);
        QVERIFY(server.bodies.isEmpty());
        // The head counts as received too, and the 4096 bytes are room for it.
        QVERIFY(server.received < failAt + 4096);
    }

    // Only a certificate of a trusted authority for the server's own name lets a body go out.
    void tls_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trusted") << "localhost" << true;
        QTest::newRow("untrusted authority") << "stranger" << false;
        QTest::newRow("name mismatch") << "other-name" << false;
    }

    void tls() {
        QFETCH(QString, certificate);
        QFETCH(bool, accepted);
        const QByteArray bytes = pattern(3 * 1024 * 1024 + 5);
        CannedServer server;
        server.tls = serverTls(certificate);
        server.reply = jsonReply(R"({"stored":true})");
        QVERIFY(server.listen(QHostAddress::LocalHost));
        makeClient(server.origin(QStringLiteral("localhost")));

        const Outcome sent = upload(bytes);
        if (!accepted) {
            QCOMPARE(sent.message, unreachable);
            QCOMPARE(sent.status, 0);
            QCOMPARE(server.received, qint64(0)); // not even the request head
            // The download must be refused as well; received is a running total, so zero below
            // covers both attempts.
            QByteArray read;
            const Outcome got = apitest::outcomeOf(readStream(client.get(), QStringLiteral("/file"), &read));
            QCOMPARE(got.message, unreachable);
            QCOMPARE(server.received, qint64(0));
            return;
        }
        QVERIFY2(sent.ok, qPrintable(sent.message));
        QCOMPARE(server.bodies.size(), 1);
        QVERIFY(server.bodies.first() == bytes);
        QVERIFY(server.heads.first().startsWith("PUT /upload HTTP/1.1\r\n"));

        const QByteArray file = pattern(5 * 1024 * 1024 + 3);
        server.reply = "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: " +
                       QByteArray::number(file.size()) + "\r\n\r\n" + file;
        QByteArray read;
        const Outcome got = apitest::outcomeOf(readStream(client.get(), QStringLiteral("/file"), &read));
        QVERIFY2(got.ok, qPrintable(got.message));
        QVERIFY(read == file);
    }

    // Replies that could be read in more than one way are refused, once, without a second try; a
    // redirect is a reply of its own and is never followed with the caller's bearer.
    void hostileReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        // An empty message marks a reply that must be accepted.
        QTest::addColumn<QString>("message");
        const QByteArray ok = R"({"status":true,"data":{}})";
        const QByteArray json = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n";
        const QByteArray chunked = json + "transfer-encoding: chunked\r\n\r\n";
        const QByteArray len = QByteArray::number(ok.size());
        QTest::newRow("plain reply") << json + "content-length: " + len + "\r\n\r\n" + ok << QString();
        // The JSON in ok is 25 bytes long, so one header fits it and the other would end the body
        // after 5.
        QTest::newRow("two differing lengths")
            << json + "content-length: " + len + "\r\ncontent-length: 5\r\n\r\n" + ok << unreachable;
        // The two framings disagree: a content-length of 4 would end the body right after the
        // chunk-size line, "19" and its line break, while the chunk carries all 25 bytes
        // (hexadecimal 19).
        QTest::newRow("length and chunked")
            << json + "content-length: 4\r\ntransfer-encoding: chunked\r\n\r\n" +
                   QByteArray::number(ok.size(), 16) + "\r\n" + ok + "\r\n0\r\n\r\n"
            << unreachable;
        QTest::newRow("bad chunk size") << chunked + "zz\r\n" + ok + "\r\n0\r\n\r\n" << unreachable;
        // A line break is due after the 5 announced bytes, but the sixth byte of the JSON follows.
        QTest::newRow("chunk longer than announced")
            << chunked + "5\r\n" + ok + "\r\n0\r\n\r\n" << unreachable;
        QTest::newRow("header name not a token") << json + "bad name: 1\r\ncontent-length: " + len +
                                                        "\r\n\r\n" + ok
                                                 << unreachable;
        QByteArray filler;
        // Each line takes 73 bytes plus the digits of its number, 91290 bytes in all.
        for (int i = 0; i < 1200; ++i)
            filler += "x-filler-" + QByteArray::number(i) + ": " + QByteArray(60, 'f') + "\r\n";
        QTest::newRow("oversized header block")
            << json + filler + "content-length: " + len + "\r\n\r\n" + ok << unreachable;
        // Only 25 of 400 bytes come before the server closes. That they form a whole JSON text
        // must not make the reply count as complete.
        QTest::newRow("cut in the middle") << json + "content-length: 400\r\n\r\n" + ok << unreachable;
        // Chunk sizes are hexadecimal: 400 announces 1024 bytes, and only 25 follow.
        QTest::newRow("cut inside a chunk") << chunked + "400\r\n" + ok << unreachable;
        // A 100 is not the final answer, so the client has to pass over it and take the 200 behind
        // it.
        QTest::newRow("informational reply first")
            << "HTTP/1.1 100 Continue\r\n\r\n" + json + "content-length: " + len + "\r\n\r\n" + ok << QString();
        // This reply is well formed, so it gives the message for an unsuccessful status and not
        // the one for a failed connection. The test puts the address of a second server in place
        // of %1.
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nlocation: %1/upload\r\n"
                                                "content-length: 0\r\n\r\n")
                                  << QStringLiteral("Unable to complete this request. Please try again shortly.");
    }

    void hostileReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        // Stands where the redirect points; a connection to it would mean that the redirect was
        // followed.
        CannedServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress::LocalHost));
        CannedServer server;
        server.reply = reply.replace("%1", elsewhere.origin().toLatin1());
        QVERIFY(server.listen(QHostAddress::LocalHost));
        makeClient(server.origin());
        const QByteArray bytes = pattern(300 * 1024);
        const Outcome o = upload(bytes, {{QStringLiteral("authorization"), QStringLiteral("Bearer secret-1")}});
        if (message.isEmpty())
            QVERIFY2(o.ok, qPrintable(o.message));
        else
            QCOMPARE(o.message, message);
        // A second try would show as a second connection. The body is there in full even for a
        // refused reply, since the server answers only after reading all of it.
        QCOMPARE(server.connections, 1);
        QCOMPARE(server.bodies.size(), 1);
        QCOMPARE(server.bodies.first().size(), bytes.size());
        QCOMPARE(elsewhere.connections, 0);
        QCOMPARE(client->liveCallCount(), 0);
    }

    // A method or header that could end its line is refused before a connection is made, on the
    // streamed path and on the plain one.
    void requestChecks_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // Space, tab and a non-ASCII letter are fine inside a value; the rows below must be
        // refused.
        QTest::newRow("valid") << "PUT" << "x-object-path" << "a b\tc/ü";
        QTest::newRow("method with a space") << "PU T" << "x-a" << "1";
        QTest::newRow("method with a line break") << "PUT\r\nx-injected: 1" << "x-a" << "1";
        QTest::newRow("name with a space") << "PUT" << "x a" << "1";
        QTest::newRow("name with a colon") << "PUT" << "x:a" << "1";
        QTest::newRow("value with CR LF") << "PUT" << "x-a" << "1\r\nx-injected: 1";
        QTest::newRow("value with LF") << "PUT" << "x-a" << "1\nx";
        // Put together with QChar(0), since a plain C string would end at the NUL.
        QTest::newRow("value with NUL") << "PUT" << "x-a" << QStringLiteral("1") + QChar(0) + "x";
    }

    void requestChecks() {
        QFETCH(QString, method);
        QFETCH(QString, name);
        QFETCH(QString, value);
        CannedServer server;
        server.reply = jsonReply("{}");
        QVERIFY(server.listen(QHostAddress::LocalHost));
        makeClient(server.origin());
        // The row is found by its name, so renaming it would make the test expect a refusal.
        const bool valid = QByteArray(QTest::currentDataTag()) == "valid";
        const Outcome streamed = upload(QByteArray(1000, 's'), {{name, value}}, method);
        const Outcome plain = apitest::outcomeOf(client->request(
            method, QStringLiteral("/plain"),
            {.body = QByteArray("p"), .authenticated = false, .headers = {{name, value}}}));
        if (valid) {
            QVERIFY2(streamed.ok && plain.ok, qPrintable(streamed.message + plain.message));
            QCOMPARE(server.connections, 2);
            // The ü leaves as its UTF-8 bytes c3 bc, and the leading line break shows that the
            // header starts a line of its own.
            QVERIFY(server.heads.first().contains("\r\nx-object-path: a b\tc/\xc3\xbc"));
            return;
        }
        QCOMPARE(streamed.message, unreachable);
        QCOMPARE(plain.message, unreachable);
        QCOMPARE(server.connections, 0);
    }
};

CR_TEST_MAIN(StreamedTransportTest)
#include "tst_streamed_transport.moc"
