/*
 * Hashes file content and feeds it to uploads in chunks. ScopedUploadDevice works with the event
 * loop: fetchAhead() starts reads on the thread pool, onFetched() stores their results and emits
 * readyRead, and readData() hands out the bytes after the scope test. ScopedFileSource does the
 * same job with blocking reads on the caller's thread. Both open the file without following a
 * link, take the size given at construction as the body length and keep to the first failure.
 */
#include "core/backup/backup_content_io.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cr {

namespace {
// 1048576 bytes. Chunks start at multiples of it, which fetchAhead() and readAt() get by rounding
// an offset down.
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
    // The test runs on the open descriptor, not on the path, so it describes the very file that
    // will be read even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("The path " + path.toStdString() + " is not a file.");
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<ContentFile>(new ContentFile(fd, path));
}

ContentFile::~ContentFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

QByteArray ContentFile::read(qint64 maxBytes) {
    QByteArray buffer;
    read(buffer, maxBytes);
    return buffer;
}

void ContentFile::read(QByteArray& buffer, qint64 maxBytes) {
    buffer.resize(maxBytes);
    qint64 filled = 0;
    // One read may deliver less than asked, so the loop goes on until the buffer is full or the
    // file ends. A result shorter than maxBytes therefore means the end was reached.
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
    buffer.resize(filled); // keeps the capacity for the next read
}

// Shared by the device and its pool reads. The descriptor closes when the last of them lets go, so
// destroying the device during a read cannot close it under that read.
struct ScopedUploadDevice::Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Appended empty when its read starts and filled by onFetched(); until ready is set, readData()
// returns 0 bytes for it.
struct ScopedUploadDevice::Chunk {
    qint64 offset = 0;
    QByteArray bytes;
    bool ready = false;
    std::optional<Failure> failure; // reported when the reader reaches this chunk
};

ScopedUploadDevice::ScopedUploadDevice(QString path, qint64 size, std::function<bool()> inScope,
                                       std::function<void(Failure)> onFailure, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), size_(size), inScope_(std::move(inScope)),
      onFailure_(std::move(onFailure)), file_(std::make_shared<Descriptor>()) {
    // A failed open is not reported here: fd stays negative and the first readData() reports
    // ReadError, so onFailure never runs inside the constructor.
    file_->fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file_->fd >= 0)
        ::posix_fadvise(file_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

ScopedUploadDevice::~ScopedUploadDevice() = default;

// Counts only the rest of the first chunk, and only once it is ready; bytes of the chunk behind it
// are left out.
qint64 ScopedUploadDevice::bytesAvailable() const {
    if (failed_ || chunks_.isEmpty() || !chunks_.first()->ready)
        return 0;
    const Chunk& c = *chunks_.first();
    return std::max<qint64>(0, c.offset + c.bytes.size() - pos());
}

bool ScopedUploadDevice::atEnd() const {
    return failed_ || pos() >= size_;
}

bool ScopedUploadDevice::seek(qint64 pos) {
    if (pos < 0 || pos > size_)
        return false;
    if (!QIODevice::seek(pos))
        return false;
    // A position inside the first chunk's span keeps what was read. Any other one drops the
    // chunks, makes results still on their way stale through the generation, and has the scope
    // tested again.
    if (chunks_.isEmpty() || pos < chunks_.first()->offset ||
        pos >= chunks_.first()->offset + uploadChunkBytes) {
        chunks_.clear();
        ++generation_;
        checkedUpTo_ = 0;
    }
    return true;
}

void ScopedUploadDevice::fail(Failure failure) {
    if (failed_)
        return;
    // Set before the callback runs, so a failure raised from within it returns at once and
    // onFailure is called a single time.
    failed_ = true;
    chunks_.clear();
    ++generation_;
    if (onFailure_)
        onFailure_(failure);
}

void ScopedUploadDevice::fetch(qint64 offset) {
    auto chunk = std::make_shared<Chunk>();
    chunk->offset = offset;
    // Listed before its read starts, so the chunks stay in file order whichever read finishes
    // first.
    chunks_.append(chunk);
    // The last chunk is shorter: with a size of 2500000 and an offset of 2097152, 402848 bytes are
    // read.
    const qint64 length = std::min(uploadChunkBytes, size_ - offset);
    QPointer<ScopedUploadDevice> self(this);
    const qint64 generation = generation_;
    std::shared_ptr<Descriptor> file = file_;
    (void)QtConcurrent::run([self, generation, file, offset, length] {
        QByteArray bytes(length, Qt::Uninitialized);
        qint64 filled = 0;
        int error = 0;
        // pread takes its own offset and leaves the file position alone, so two chunks can be read
        // at once through one descriptor.
        while (filled < length) {
            const ssize_t n =
                ::pread(file->fd, bytes.data() + filled, size_t(length - filled), off_t(offset + filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            filled += n;
        }
        bytes.truncate(filled);
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, offset, bytes = std::move(bytes), error]() mutable {
                if (self)
                    self->onFetched(generation, offset, std::move(bytes), error);
            },
            Qt::QueuedConnection);
    });
}

void ScopedUploadDevice::fetchAhead() {
    if (failed_ || file_->fd < 0)
        return;
    const qint64 at = pos();
    // Chunks that lie wholly before the position are dropped. One with a failure stays, so that
    // readData() can still report it.
    while (!chunks_.isEmpty() && chunks_.first()->ready && !chunks_.first()->failure &&
           chunks_.first()->offset + chunks_.first()->bytes.size() <= at)
        chunks_.removeFirst();
    // With no chunks, the start is the position rounded down: 1500000 gives 1048576. Otherwise
    // reading goes on after the last chunk.
    qint64 next = chunks_.isEmpty() ? at - at % uploadChunkBytes : chunks_.last()->offset + uploadChunkBytes;
    while (chunks_.size() < 2 && next < size_) {
        fetch(next);
        next += uploadChunkBytes;
    }
}

void ScopedUploadDevice::onFetched(qint64 generation, qint64 offset, QByteArray bytes, int error) {
    // A result from before a seek or a failure belongs to chunks that are no longer listed.
    if (generation != generation_ || failed_)
        return;
    for (const auto& chunk : std::as_const(chunks_)) {
        if (chunk->offset != offset)
            continue;
        if (error != 0)
            chunk->failure = Failure::ReadError;
        else if (bytes.size() < std::min(uploadChunkBytes, size_ - offset))
            chunk->failure = Failure::FileChanged; // shorter than when it was hashed
        else
            chunk->bytes = std::move(bytes);
        chunk->ready = true;
        break;
    }
    // Emitted for a failed chunk too; the reader then calls again and readData() reports the
    // failure.
    Q_EMIT readyRead();
}

qint64 ScopedUploadDevice::readData(char* data, qint64 maxSize) {
    if (failed_)
        return -1;
    if (file_->fd < 0) {
        fail(Failure::ReadError);
        return -1;
    }
    const qint64 at = pos();
    if (at >= size_)
        return -1;
    fetchAhead();
    if (failed_)
        return -1;
    // The position is below size_ here, so fetchAhead() has left at least one chunk in the list.
    const Chunk& chunk = *chunks_.first();
    if (!chunk.ready)
        return 0; // readyRead follows
    if (chunk.failure) {
        fail(*chunk.failure);
        return -1;
    }
    // Each new chunk of the file passes the scope test before any of its bytes is handed on.
    if (at >= checkedUpTo_) {
        if (inScope_ && !inScope_()) {
            fail(Failure::ScopeLost);
            return -1;
        }
        // Further reads inside this chunk skip the test; the next chunk begins exactly here and is
        // tested again.
        checkedUpTo_ = chunk.offset + chunk.bytes.size();
    }
    const qint64 n = std::min(maxSize, chunk.offset + chunk.bytes.size() - at);
    std::memcpy(data, chunk.bytes.constData() + (at - chunk.offset), size_t(n));
    return n;
}

ScopedFileSource::ScopedFileSource(const QString& path, qint64 size, std::function<bool()> inScope)
    : path_(QFile::encodeName(path)), size_(size), inScope_(std::move(inScope)) {}

ScopedFileSource::~ScopedFileSource() {
    if (fd_ >= 0)
        ::close(fd_);
}

qint64 ScopedFileSource::fail(Failure failure) {
    int none = -1;
    // The exchange succeeds only while the value is still -1, so the first failure is kept. The -1
    // returned lets readAt() pass it straight on.
    failure_.compare_exchange_strong(none, int(failure));
    return -1;
}

std::optional<ScopedFileSource::Failure> ScopedFileSource::failure() const {
    const int f = failure_.load();
    return f < 0 ? std::nullopt : std::optional<Failure>(Failure(f));
}

qint64 ScopedFileSource::readAt(char* buffer, qint64 offset, qint64 room) {
    if (failure_.load() >= 0)
        return -1;
    if (offset < 0 || offset >= size_ || room <= 0)
        return 0;
    // The open is tried once, by the first read with a valid range; if it fails, fd_ stays -1 and
    // the test below reports it.
    if (!opened_) {
        opened_ = true;
        fd_ = ::open(path_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0)
            ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (fd_ < 0)
        return fail(Failure::ReadError);
    // Each new chunk of the file passes the scope test before any of its bytes is handed on.
    if (offset >= checkedUpTo_) {
        if (inScope_ && !inScope_())
            return fail(Failure::ScopeLost);
        // The end of the chunk that holds the offset: 1500000 gives 1048576 + 1048576 = 2097152.
        checkedUpTo_ = offset - offset % uploadChunkBytes + uploadChunkBytes;
    }
    // Never reads past the tested chunk or the promised size. With offset 2000000, room 200000, a
    // tested end of 2097152 and size 2050000, the limits are 200000, 97152 and 50000, so 50000
    // bytes are wanted.
    const qint64 want = std::min({room, checkedUpTo_ - offset, size_ - offset});
    qint64 filled = 0;
    while (filled < want) {
        const ssize_t n = ::pread(fd_, buffer + filled, size_t(want - filled), off_t(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(Failure::ReadError);
        if (n == 0)
            break;
        filled += n;
    }
    // The offset is below size_, so no bytes at all means the file ended early. A partly filled
    // read is returned as it is, and the next call at the new end finds the failure.
    if (filled == 0)
        return fail(Failure::FileChanged); // shorter than when it was hashed
    if (offset + filled >= size_) {
        // Closed on the transfer's thread once its last byte is read.
        ::close(fd_);
        fd_ = -1;
    }
    return filled;
}

} // namespace cr
