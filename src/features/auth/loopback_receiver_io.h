/*
 * Runs a small hand-written HTTP server on QTcpServer. listen opens a port, accept attaches read
 * to each connection, and read gathers bytes until the header is complete, checks the request and
 * lets answer reply and close. Progress per connection lives in the socket's dynamic properties
 * "buffer" and "answered", while first_ keeps the earliest accepted address. shut ends it all,
 * also from the destructor.
 */
#pragma once

// The browser sign-in's HTTP receiver on 127.0.0.1: GET /callback with the right "state" gets the
// answer page and, the first time, reports its address; everything else gets 400.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace cr {

class LoopbackReceiver : public QObject {
    Q_OBJECT
public:
    explicit LoopbackReceiver(QString challenge) : challenge_(std::move(challenge)) {
        connect(&server_, &QTcpServer::newConnection, this, &LoopbackReceiver::accept);
    }
    ~LoopbackReceiver() override { shut(); }

    // Port 0 lets the system pick a free port, so port gives a usable number only after this has
    // returned true.
    bool listen() { return server_.listen(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return server_.serverPort(); }
    const std::optional<QString>& first() const { return first_; }

    // Stops listening and drops every open connection.
    void shut() {
        server_.close();
        // The list is copied and emptied first because abort can emit signals at once. Sockets
        // that already deleted themselves are null here and skipped.
        const auto open = sockets_;
        sockets_.clear();
        for (const QPointer<QTcpSocket>& s : open)
            if (s) {
                s->abort();
                s->deleteLater();
            }
    }

    static QByteArray answerPage() {
        return "<!doctype html><title>Corvane Ridira</title><p>You can return to Corvane Ridira.</p>";
    }

Q_SIGNALS:
    void called(const QString& address);

private:
    static constexpr qsizetype maxHeaderBytes = 16 * 1024;

    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            sockets_.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket* socket) {
        // Whatever follows the answered header, such as a body, is drained and dropped, so a
        // connection gets one answer.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // A request can arrive in several pieces. Without the blank line, 16384 bytes are still
        // kept for the next call, 16385 get 400.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > maxHeaderBytes)
                answer(socket, 400, {});
            else
                socket->setProperty("buffer", buffer);
            return;
        }
        const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        if (line.size() != 3 || line[0] != "GET" || !line[2].startsWith("HTTP/1.")) {
            answer(socket, 400, {});
            return;
        }
        const QByteArray target = line[1];
        const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromLatin1(target),
                       QUrl::StrictMode);
        const QUrlQuery query(url);
        // The leading slash matters because target is glued to the port: with port 5000,
        // "0/callback" would parse as port 50000 and path /callback.
        if (!target.startsWith('/') || !url.isValid() || url.path() != QLatin1String("/callback") ||
            !query.hasQueryItem(QStringLiteral("state")) ||
            query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != challenge_) {
            answer(socket, 400, {});
            return;
        }
        answer(socket, 200, answerPage());
        // A repeated valid callback gets the page again but no second signal. The signal comes
        // last, so a slot may call shut without read touching the aborted socket afterwards.
        if (!first_) {
            first_ = url.toString(QUrl::FullyEncoded);
            Q_EMIT called(*first_);
        }
    }

    void answer(QTcpSocket* socket, int status, const QByteArray& body) {
        socket->setProperty("answered", true);
        QByteArray head = status == 200 ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                        : "HTTP/1.1 400 Bad Request\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        // Out before the wait ends and the receiver drops its connections.
        socket->flush();
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QString challenge_;
    QList<QPointer<QTcpSocket>> sockets_;
    std::optional<QString> first_;
};

} // namespace cr
