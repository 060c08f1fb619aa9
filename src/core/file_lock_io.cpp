/*
 * Takes an exclusive flock and ties it to one descriptor, which a move-only object owns: acquire
 * opens the file and locks it, moves hand the descriptor on, and release or the destructor gives
 * it up. A descriptor of -1 means nothing is held, so releasing twice does nothing.
 */
#include "core/file_lock_io.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace cr {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock this object already holds goes first; overwriting fd_ would leave that
        // descriptor open and its lock taken.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

QCoro::Task<FileLock> FileLock::acquire(QString path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("Unable to open the lock file " + path.toStdString() + ": " + std::strerror(errno));
    // Fast path: nobody holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        co_return FileLock(fd);
    // Runs on a pool thread and retries when a signal interrupts the wait. The error travels back
    // as the return value because errno belongs to the thread that set it.
    auto wait = [fd] {
        int r;
        do {
            r = ::flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        return r == 0 ? 0 : errno;
    };
    // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<int> locked = QtConcurrent::run(wait);
    const int rc = co_await locked;
    if (rc != 0) {
        ::close(fd);
        throw std::runtime_error("Unable to lock " + path.toStdString() + ": " + std::strerror(rc));
    }
    co_return FileLock(fd);
}

} // namespace cr
