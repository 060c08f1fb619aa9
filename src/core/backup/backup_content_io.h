#pragma once

// Content of backed-up files as the engine streams it: incremental SHA-256 and the body of a content
// upload, read ahead on the thread pool so that the event loop never waits for the disk.

#include "core/api/http_transport.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cr {

// Incremental SHA-256; one thread at a time.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    void add(const QByteArray& bytes) { add(bytes.constData(), std::size_t(bytes.size())); }
    // Lower-case hexadecimal; the hash cannot be fed afterwards.
    QString hex();

private:
    EVP_MD_CTX* context_;
};

// An open file read in chunks from any one thread at a time; closed when the last owner lets go.
class ContentFile {
public:
    // Opens without following a link; throws std::runtime_error.
    static std::shared_ptr<ContentFile> open(const QString& path);
    ~ContentFile();
    // Up to maxBytes more bytes; empty at the end. Throws std::runtime_error.
    QByteArray read(qint64 maxBytes);
    // The same into buffer, whose memory is used again (a fresh large buffer costs a page fault per
    // page).
    void read(QByteArray& buffer, qint64 maxBytes);
    const QString& path() const { return path_; }

private:
    ContentFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    QString path_;
};

inline constexpr qint64 contentChunkBytes = 1 << 20;

// The body of one content upload: exactly `size` bytes of the file. Chunks are read ahead on the
// thread pool (the reader gets 0 bytes and a readyRead while one is on its way), so the event loop
// never waits for the disk. Before each chunk of the file is handed on the scope test runs; when it
// fails, or the file turns out shorter than `size` or unreadable, the device reports the failure once
// through onFailure and ends with an error.
class ScopedUploadDevice : public QIODevice {
    Q_OBJECT
public:
    enum class Failure { ScopeLost, FileChanged, ReadError };

    ScopedUploadDevice(QString path, qint64 size, std::function<bool()> inScope,
                       std::function<void(Failure)> onFailure, QObject* parent = nullptr);
    ~ScopedUploadDevice() override;

    // Random access with a known size: the network layer then sends it with its exact length and
    // without buffering the whole body.
    bool isSequential() const override { return false; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    qint64 size() const override { return size_; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Descriptor;
    struct Chunk;
    void fail(Failure failure);
    // Keeps the chunk at the read position and the one after it read or on their way.
    void fetchAhead();
    void fetch(qint64 offset);
    void onFetched(qint64 generation, qint64 offset, QByteArray bytes, int error);

    QString path_;
    qint64 size_ = 0;
    std::function<bool()> inScope_;
    std::function<void(Failure)> onFailure_;
    bool failed_ = false;
    std::shared_ptr<Descriptor> file_;
    // Chunks by their offset in the file (read, or on their way when empty and pending).
    QList<std::shared_ptr<Chunk>> chunks_;
    qint64 generation_ = 0;  // a seek drops what is on its way
    qint64 checkedUpTo_ = 0; // the scope was tested before the chunk ending here
};

// The same body read by the transfer's own thread straight into the connection (no copy through
// the event loop). The scope test runs before each chunk of the file is handed on, on that thread, so
// it must be safe to call there; a failure stops the transfer and is kept for failure().
class ScopedFileSource : public DirectBody {
public:
    using Failure = ScopedUploadDevice::Failure;

    ScopedFileSource(const QString& path, qint64 size, std::function<bool()> inScope);
    ~ScopedFileSource() override;
    ScopedFileSource(const ScopedFileSource&) = delete;
    ScopedFileSource& operator=(const ScopedFileSource&) = delete;

    qint64 size() const override { return size_; }
    qint64 readAt(char* buffer, qint64 offset, qint64 room) override;
    // Why the body stopped, once the transfer is over.
    std::optional<Failure> failure() const;

private:
    qint64 fail(Failure failure);

    QByteArray path_; // opened by the first read, on the transfer's thread
    bool opened_ = false;
    int fd_ = -1;
    qint64 size_ = 0;
    std::function<bool()> inScope_;
    qint64 checkedUpTo_ = 0; // the scope was tested before the chunk ending here
    std::atomic<int> failure_{-1};
};

} // namespace cr
