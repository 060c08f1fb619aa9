#include "core/backup/backup_content_io.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cr {

namespace {
constexpr qint64 uploadChunkBytes = 1 << 20;
} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const char* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_, data, size) != 1)
        throw std::runtime_error("SHA-256 failed.");
}

QString Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed.");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

std::shared_ptr<ContentFile> ContentFile::open(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Unable to read " + path.toStdString() + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("The path " + path.toStdString() + " is not a file.");
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::shared_ptr<ContentFile>(new ContentFile(fd, path));
}

ContentFile::~ContentFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

QByteArray ContentFile::read(qint64 maxBytes) {
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < maxBytes) {
        const ssize_t n = ::read(fd_, buffer.data() + filled, size_t(maxBytes - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("Unable to read " + path_.toStdString() + ": " + std::strerror(errno));
        if (n == 0)
            break;
        filled += n;
    }
    buffer.truncate(filled);
    return buffer;
}

ScopedUploadDevice::ScopedUploadDevice(QString path, qint64 size, std::function<bool()> inScope,
                                       std::function<void(Failure)> onFailure, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), size_(size), inScope_(std::move(inScope)),
      onFailure_(std::move(onFailure)) {
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

ScopedUploadDevice::~ScopedUploadDevice() {
    if (fd_ >= 0)
        ::close(fd_);
}

qint64 ScopedUploadDevice::bytesAvailable() const {
    return size_ - pos();
}

bool ScopedUploadDevice::atEnd() const {
    return failed_ || pos() >= size_;
}

bool ScopedUploadDevice::seek(qint64 pos) {
    if (pos < 0 || pos > size_)
        return false;
    return QIODevice::seek(pos);
}

void ScopedUploadDevice::fail(Failure failure) {
    if (failed_)
        return;
    failed_ = true;
    if (onFailure_)
        onFailure_(failure);
}

qint64 ScopedUploadDevice::readData(char* data, qint64 maxSize) {
    if (failed_)
        return -1;
    if (fd_ < 0) {
        fail(Failure::ReadError);
        return -1;
    }
    const qint64 at = pos();
    if (at >= size_)
        return -1;
    // Each new chunk of the file passes the scope test before any of its bytes is handed on.
    if (at >= checkedUpTo_) {
        if (inScope_ && !inScope_()) {
            fail(Failure::ScopeLost);
            return -1;
        }
        checkedUpTo_ = std::min(size_, (at / uploadChunkBytes + 1) * uploadChunkBytes);
    }
    const qint64 want = std::min(maxSize, checkedUpTo_ - at);
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size_t(want), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(Failure::ReadError);
            return -1;
        }
        if (n == 0) {
            fail(Failure::FileChanged); // shorter than when it was hashed
            return -1;
        }
        delivered_ += n;
        return n;
    }
}

} // namespace cr
