/*
 * Passes a second start's link to the process that already owns the socket, or makes this process
 * the owner. handOver() first tries to deliver startLink_ through tryHandOver(); if nobody
 * answers, it competes for the lock file, and the descriptor kept in lockFd_ marks this process as
 * primary. startListening() does nothing without that lock, so handOver() has to run first. After
 * that, readConnection() gathers each client's bytes, answers "ok" and feeds the link into links_,
 * the stream that also carries this process's own start link.
 */
#include "single_instance_io.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace cr::host {

namespace {
// The newline belongs to the greeting, which is 20 bytes without the terminating zero.
constexpr char greeting[] = "corvane-ridira-link\n";

// send() may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// process.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}
} // namespace

SingleInstance::SingleInstance(std::string startLink, QString socketPath, QObject* parent)
    : AppLinksComponent(parent), startLink_(std::move(startLink)),
      socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {
    // The link this process was started with is its own first incoming link.
    if (!startLink_.empty())
        links_.push(QUrl(QString::fromStdString(startLink_)));
}

SingleInstance::~SingleInstance() {
    // The server closes before the lock is released: once the lock is free, a new primary may
    // claim the same path, and a later close here could remove its socket.
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString SingleInstance::defaultSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) {
        dir = QStringLiteral("/tmp/corvane-ridira-%1").arg(::getuid());
        ::mkdir(dir.toLocal8Bit().constData(), 0700);
    }
    return QDir(dir).filePath(QStringLiteral("corvane-ridira.sock"));
}

bool SingleInstance::tryHandOver(int timeoutMs) {
    const QByteArray path = socketPath_.toLocal8Bit();
    sockaddr_un addr{};
    // Equality is refused too, because sun_path needs room for a final zero, which the zeroed addr
    // supplies.
    if (size_t(path.size()) >= sizeof(addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              writeAll(fd, std::string(greeting) + startLink_ + "\n");
    if (ok) {
        // The primary answers once it has taken the link.
        pollfd p{fd, POLLIN, 0};
        char reply[4] = {};
        ok = ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, reply, 3, 0) == 3 && std::memcmp(reply, "ok\n", 3) == 0;
    }
    ::close(fd);
    return ok;
}

bool SingleInstance::handOver() {
    if (tryHandOver(3000))
        return true;

    const QByteArray lockPath = (socketPath_ + QStringLiteral(".lock")).toLocal8Bit();
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
        // Non-blocking, so that a busy lock leads to another delivery attempt instead of a wait
        // for the holder to exit.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The descriptor stays open on purpose, since closing it would release the flock.
            lockFd_ = fd;
            // We hold the lock, so any socket still there was left by a crash.
            ::unlink(socketPath_.toLocal8Bit().constData());
            return false;
        }
        // Another primary is starting: its socket appears shortly.
        if (tryHandOver(1000)) {
            ::close(fd);
            return true;
        }
        // Checked after both attempts, so each is made at least once. Giving up leaves lockFd_ at
        // -1, and isPrimary() stays false.
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::startListening() {
    if (lockFd_ < 0 || server_)
        return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_))
        return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            readConnection(socket);
    });
}

void SingleInstance::readConnection(QLocalSocket* socket) {
    // The handler is copied into the connection and runs again for each batch of bytes, so the
    // partial message lives in a shared buffer.
    auto buffer = std::make_shared<QByteArray>();
    auto handle = [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > 64 * 1024) {
            socket->abort();
            return;
        }
        const qsizetype g = qsizetype(sizeof(greeting) - 1);
        // The search starts past the greeting's own newline. With a 5-byte link the end is at 25,
        // and mid(20, 5) yields the link.
        const qsizetype end = buffer->indexOf('\n', g);
        if (buffer->size() < g || end < 0)
            return;
        if (!buffer->startsWith(greeting)) {
            socket->abort();
            return;
        }
        const QString link = QString::fromUtf8(buffer->mid(g, end - g));
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        // A start without a link sends an empty one: nothing is pushed, but activation is still
        // requested.
        if (!link.isEmpty())
            links_.push(QUrl(link));
        Q_EMIT activationRequested();
    };
    connect(socket, &QLocalSocket::readyRead, this, handle);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace cr::host
