#pragma once

// The local stand-in of the hosting service: HTTP/1.1 on loopback with the service's paths,
// envelopes and events, seeded data and switches that make it fail on purpose. Tests start it
// in-process on a free port; the run script starts it as a program on the fixed port.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSslConfiguration;
class QTcpServer;
class QTemporaryDir;
class QTcpSocket;

namespace devservice {

using Json = nlohmann::ordered_json;

struct Request {
    QByteArray method;
    QString path;     // decoded
    QString rawPath;  // as sent, before the query
    QString rawQuery; // as sent
    QList<QPair<QString, QString>> query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                       // whole body unless it went to bodyFile
    QString bodyFile;                      // large bodies are kept on disk
    qint64 bodyLength = 0;
    QByteArray bodySha256; // lower-case hexadecimal SHA-256 of the body, hashed as it arrived
    QHash<QString, QString> params; // ":name" segments of the route

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QString queryValue(const QString& key) const;
    QString bearer() const; // the bearer token, or empty
    // The body as JSON; a body that is not JSON gives a discarded value.
    Json json() const;
};

struct LoggedRequest {
    QByteArray method;
    QString path;
    QString rawQuery;
    QString rawPath; // as sent: routes match its segments, each decoded on its own
    QHash<QByteArray, QByteArray> headers;
    QByteArray body; // at most 64 KiB
    QDateTime at;
};

class Connection;

// Answers one request, now or later. Dropping the last reference without answering closes the
// connection, so a handler that forgets to answer does not leave a client hanging.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    explicit Responder(QPointer<Connection> connection, bool headRequest);
    ~Responder();

    bool connected() const;
    bool answered() const { return started_; }

    void send(int status, const QByteArray& contentType, const QByteArray& body,
              const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void json(int status, const Json& value, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // 200 with {"status": true, "data": ..., "misc": ...}.
    void envelope(const Json& data, const Json& misc = Json::object());
    // An error status with {"status": false, "message": ...}.
    void fail(int status, const QString& message);

    // Streaming: headers now, body in pieces. contentLength < 0 sends chunked.
    void begin(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength = -1);
    void write(const QByteArray& piece);
    void end();
    // Closes the connection at once, mid-response or before it.
    void drop();
    // Calls next once the connection has at most lowWater bytes left to send (a streamed body
    // then never piles up in memory); never when the connection is gone.
    void whenDrained(qint64 lowWater, std::function<void()> next);

private:
    friend class Connection;
    QByteArray head(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength);
    QPointer<Connection> connection_;
    bool head_ = false;
    bool started_ = false;
    bool chunked_ = false;
    bool ended_ = false;
};

using Handler = std::function<void(const Request&, std::shared_ptr<Responder>)>;

// The switches that make the next matching requests misbehave.
struct Fault {
    enum class Kind { Status, Drop, SlowBody, DropMidBody };
    Kind kind = Kind::Status;
    QByteArray method; // empty: any
    QString pathPrefix;
    int remaining = 1;
    int status = 500;
    int chunkBytes = 16;
    int intervalMs = 50;
};

class DevService : public QObject {
    Q_OBJECT
public:
    // dataDir: where the service keeps files (objects, large bodies); empty means a temporary folder.
    explicit DevService(QString dataDir = {}, QObject* parent = nullptr);
    ~DevService() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // The same over TLS (a stand-in of an outside storage host that downloads are redirected to).
    bool listenTls(const QSslConfiguration& tls, const QHostAddress& address = QHostAddress::LocalHost,
                   quint16 port = 0);
    quint16 port() const;
    QString origin() const; // http://127.0.0.1:<port>, or https:// when listening over TLS
    QString dataDir() const { return dataDir_; }

    // Patterns are paths whose segments may be ":name"; a final "*" matches the rest.
    void route(const QByteArray& method, const QString& pattern, Handler handler);
    // Consulted before the routes, in order: answers (true) or lets the request pass (false). Lets an
    // area serve more operations of an endpoint that another area owns, or watch its requests.
    using Interceptor = std::function<bool(const Request&, std::shared_ptr<Responder>)>;
    void intercept(Interceptor interceptor);

    // Sees every request before it is handled (the program's journal of changes).
    using Observer = std::function<void(const Request&)>;
    void observe(Observer observer) { observer_ = std::move(observer); }

    // Large bodies of the requests a filter accepts are kept without their SHA-256 (bodySha256 stays
    // empty): for endpoints that hash what they keep themselves, so that no body is hashed twice.
    using BodyFilter = std::function<bool(const QByteArray& method, const QString& path)>;
    void keepBodiesUnhashed(BodyFilter filter) { unhashed_.append(std::move(filter)); }
    // Handles a request of an earlier run again; its answer goes nowhere.
    void replay(Request request);

    void addFault(Fault fault);
    void failNext(const QString& pathPrefix, int status, int count = 1);
    // Qt's network client resends a request without a body up to twice when the connection closes
    // before any answer: a drop of such a request that the client must see needs a count of 3.
    void dropNext(const QString& pathPrefix, int count = 1);
    void slowBodyNext(const QString& pathPrefix, int chunkBytes, int intervalMs, int count = 1);
    void clearFaults();

    QList<LoggedRequest> requestLog() const { return log_; }
    QList<LoggedRequest> requestsTo(const QString& path) const;
    void clearLog() { log_.clear(); }
    // Off: requests are no longer logged, so a bench of the client in this process does not count
    // the log's growth as the client's.
    void setLogging(bool on) { logging_ = on; }

    // Per-area state, created on first use.
    template <class T> T& state(const std::string& key) {
        auto& slot = state_[key];
        if (!slot)
            slot = std::make_shared<T>();
        return *std::static_pointer_cast<T>(slot);
    }

    // The areas that add their endpoints (each file registers one with DEVSERVICE_AREA).
    using Area = void (*)(DevService&);
    static int registerArea(const char* name, Area area);

Q_SIGNALS:
    void requestReceived(const QString& method, const QString& path);

private:
    friend class Connection;
    void dispatch(Connection* connection, Request request);
    bool hashesBody(const QByteArray& method, const QString& path) const;
    std::optional<Fault> takeFault(const Request& request);

    struct Route {
        QByteArray method;
        QStringList segments;
        bool tail = false;
        Handler handler;
    };

    QTcpServer* server_ = nullptr;
    bool tls_ = false;
    QString dataDir_;
    std::unique_ptr<QTemporaryDir> tempDir_;
    QList<Route> routes_;
    QList<Interceptor> interceptors_;
    QList<BodyFilter> unhashed_;
    Observer observer_;
    bool replaying_ = false;
    QList<Fault> faults_;
    QList<LoggedRequest> log_;
    bool logging_ = true;
    std::map<std::string, std::shared_ptr<void>> state_;
};

// The standard envelope pieces.
Json envelopeJson(const Json& data, const Json& misc = Json::object());

} // namespace devservice

#define DEVSERVICE_AREA(fn)                                                                                  \
    static void fn(::devservice::DevService&);                                                               \
    [[maybe_unused]] static const int fn##_registered = ::devservice::DevService::registerArea(#fn, &fn);    \
    static void fn(::devservice::DevService& service)
