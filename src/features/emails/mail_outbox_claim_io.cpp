/*
 * Implements the per-record claim as a one-byte write lock in a shared lock file. tryTake opens
 * the file and tries the lock once, take repeats that with pauses, and the OutboxClaim owns the
 * descriptor whose closing gives the lock back.
 */
#include "features/emails/mail_outbox_claim_io.h"

#include "core/app_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <QtEndian>

#include <QCoroTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace cr {

namespace {

// Short enough that a waiting composer follows at once, long enough to cost nothing.
constexpr int claimPollMs = 40;

// The record's byte in the lock file: 62 bits of the SHA-256 of its key (two keys sharing a byte
// would only wait for each other).
off_t claimOffset(const QString& storageKey) {
    const QByteArray digest = QCryptographicHash::hash(storageKey.toUtf8(), QCryptographicHash::Sha256);
    // The shift keeps the offset from being negative in a signed 64-bit off_t: eight leading ff
    // bytes give 2^62 - 1.
    return off_t(qFromBigEndian<quint64>(digest.constData()) >> 2);
}

struct flock claimRange(const QString& storageKey) {
    struct flock range;
    // Zeroing also clears l_pid, which must be 0 for an open-file-description lock.
    std::memset(&range, 0, sizeof range);
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = claimOffset(storageKey);
    // A lock may lie past the end of the file, so nothing is ever written there.
    range.l_len = 1;
    return range;
}

} // namespace

OutboxClaim::OutboxClaim(OutboxClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OutboxClaim& OutboxClaim::operator=(OutboxClaim&& other) noexcept {
    if (this != &other) {
        // The claim held so far is given up first, or its descriptor would leak and stay locked.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OutboxClaim::~OutboxClaim() { release(); }

void OutboxClaim::release() {
    if (fd_ < 0)
        return;
    // Closing the description drops its lock.
    ::close(fd_);
    fd_ = -1;
}

QString OutboxClaim::lockPath() {
    return appSupportPath(QStringLiteral("mail-outbox.lock"));
}

std::optional<OutboxClaim> OutboxClaim::tryTake(const QString& storageKey) {
    const QByteArray path = QFile::encodeName(lockPath());
    // Every call opens its own description, which makes two claims within one process exclude each
    // other. O_CLOEXEC keeps a started program from inheriting the descriptor and the lock with
    // it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("Unable to open the outbox lock: ") + std::strerror(errno));
    struct flock range = claimRange(storageKey);
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &range);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return OutboxClaim(fd);
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES)
        return std::nullopt;
    throw std::runtime_error(std::string("Unable to lock the outbox record: ") + std::strerror(error));
}

QCoro::Task<OutboxClaim> OutboxClaim::take(QString storageKey, std::function<void()> stillWanted) {
    for (;;) {
        if (std::optional<OutboxClaim> claim = tryTake(storageKey))
            co_return std::move(*claim);
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(claimPollMs);
        // Awaiting a timer instead of a blocking lock lets the thread's event loop run on.
        co_await pause;
        if (stillWanted)
            stillWanted();
    }
}

} // namespace cr
