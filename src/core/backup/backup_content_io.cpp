#include "core/backup/backup_content_io.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cr {

namespace {
constexpr std::size_t readAheadChunks = 3;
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
      onFailure_(std::move(onFailure)), alive_(std::make_shared<bool>(true)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    fill();
}

ScopedUploadDevice::~ScopedUploadDevice() {
    *alive_ = false;
}

qint64 ScopedUploadDevice::bytesAvailable() const {
    qint64 n = qint64(current_.size()) - currentPos_;
    for (const QByteArray& chunk : ready_)
        n += chunk.size();
    return n;
}

bool ScopedUploadDevice::atEnd() const {
    return failed_ || delivered_ >= size_;
}

void ScopedUploadDevice::fill() {
    if (reading_ || failed_ || requested_ >= size_ || ready_.size() >= readAheadChunks)
        return;
    reading_ = true;
    const qint64 want = std::min(uploadChunkBytes, size_ - requested_);
    requested_ += want;
    struct Outcome {
        std::shared_ptr<ContentFile> file;
        QByteArray bytes;
        bool error = false;
    };
    auto file = file_;
    auto job = [file, path = path_, want]() mutable {
        Outcome o;
        try {
            if (!file)
                file = ContentFile::open(path);
            o.bytes = file->read(want);
            o.file = std::move(file);
        } catch (...) {
            o.error = true;
        }
        return o;
    };
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, want, alive = alive_] {
        watcher->deleteLater();
        if (!*alive)
            return;
        reading_ = false;
        Outcome o = watcher->result();
        if (o.error) {
            fail(Failure::ReadError);
            return;
        }
        file_ = std::move(o.file);
        if (o.bytes.size() < want) {
            // The file is shorter than when it was hashed.
            fail(Failure::FileChanged);
            return;
        }
        ready_.push_back(std::move(o.bytes));
        if (requested_ >= size_)
            file_.reset(); // the last chunk is in: close the file now
        fill();
        Q_EMIT readyRead();
    });
    watcher->setFuture(QtConcurrent::run(std::move(job)));
}

void ScopedUploadDevice::fail(Failure failure) {
    if (failed_)
        return;
    failed_ = true;
    ready_.clear();
    current_.clear();
    file_.reset();
    if (onFailure_)
        onFailure_(failure);
}

qint64 ScopedUploadDevice::readData(char* data, qint64 maxSize) {
    if (failed_)
        return -1;
    if (currentPos_ >= current_.size()) {
        if (ready_.empty()) {
            if (delivered_ >= size_)
                return -1;
            fill();
            return 0;
        }
        // A new chunk is handed on only while the run still has its scope.
        if (inScope_ && !inScope_()) {
            fail(Failure::ScopeLost);
            return -1;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        currentPos_ = 0;
        fill();
    }
    const qint64 n = std::min(maxSize, qint64(current_.size()) - currentPos_);
    std::memcpy(data, current_.constData() + currentPos_, size_t(n));
    currentPos_ += n;
    delivered_ += n;
    if (currentPos_ >= current_.size()) {
        current_.clear();
        currentPos_ = 0;
    }
    return n;
}

} // namespace cr
