/*
 * Turns a file into a private download link through a state object that a dialog shows. lookup
 * hashes the bytes and asks the server for stored files with that checksum; insert takes a chosen
 * match, or the file that saveFile uploaded, and requests its link. Bytes come from a ByteOpener,
 * so hashing and uploading each read a fresh stream. The dialog may close or the state may be
 * deleted during an await, so the coroutines then test self before gone(). Until a lookup succeeds
 * checksum_ is unset, and insert does nothing.
 */
#include "features/emails/mail_file_link.h"

#include "core/api/api_failure.h"
#include "core/url_form.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <QtConcurrent>

#include <openssl/evp.h>

#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace cr {

namespace mail {

namespace {

// 4 << 20 is 4194304 bytes: the size of the one buffer in digest and the upper bound of a piece
// from next.
constexpr qint64 fileChunk = 4 << 20;

// Bytes of a file read by the transfer's thread at their place in the file; the file is opened there
// too (opening may block on a slow disk).
class FileRange : public ByteStream::Range {
public:
    FileRange(QString path, qint64 offset, qint64 size)
        : path_(std::move(path)), offset_(offset), size_(size) {}
    ~FileRange() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    qint64 size() const override { return size_; }
    // offset counts from the start of the range, not of the file: a range at 8388608 asked for
    // offset 65536 reads at 8454144. pread takes the position with each call, so no file position
    // has to be kept.
    qint64 readAt(char* buffer, qint64 offset, qint64 room) override {
        if (fd_ < 0)
            fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        // Capped at what is left of the range, so a large buffer never pulls in bytes that belong
        // to the next part.
        const qint64 want = std::min(room, size_ - offset);
        ssize_t n = -1;
        if (fd_ >= 0 && want > 0)
            do
                n = ::pread(fd_, buffer, size_t(want), off_t(offset_ + offset));
            while (n < 0 && errno == EINTR);
        // An end of file counts as a failure too: the request has already announced its content
        // length, and a file that became shorter cannot fill it.
        if (n <= 0) {
            failed_ = true;
            return -1;
        }
        return n;
    }
    bool failed() const override { return failed_; }

private:
    QString path_;
    qint64 offset_;
    qint64 size_;
    int fd_ = -1;
    // Set on the transfer's thread and read by saveFile after the request, hence atomic.
    std::atomic<bool> failed_{false};
};

// The QFile is shared with the worker jobs: each job holds its own pointer, so the file stays
// alive even if the stream is destroyed while a read is running.
class FileStream : public ByteStream {
public:
    explicit FileStream(QString path) : file_(std::make_shared<QFile>(std::move(path))) {}
    // Only the name is taken from file_. The range opens its own descriptor, so several ranges do
    // not disturb each other or the position of this stream.
    std::shared_ptr<Range> range(qint64 offset, qint64 size) override {
        return std::make_shared<FileRange>(file_->fileName(), offset, size);
    }
    // The whole read and hash in one worker job with one buffer: no hop per chunk.
    QCoro::Task<qint64> digest(std::shared_ptr<Sha256> hash, qint64 limit,
                               std::shared_ptr<std::atomic<bool>> stop) override {
        std::shared_ptr<QFile> file = file_;
        auto run = [file, hash, limit, stop]() -> qint64 {
            if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
                return -1;
            QByteArray buffer(fileChunk, Qt::Uninitialized);
            qint64 count = 0;
            // Reading goes on at count == limit to notice a file that has grown. With a limit of
            // 4194304 and a file of 4194305 bytes, the second read brings 1 byte, count passes the
            // limit, and the caller sees a count that differs from the size.
            while (count <= limit && !stop->load()) {
                const qint64 n = file->read(buffer.data(), buffer.size());
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                count += n;
                if (count > limit)
                    break;
                hash->add(buffer.constData(), n);
            }
            return count;
        };
        QFuture<qint64> job = QtConcurrent::run(run);
        const qint64 count = co_await job;
        if (count < 0)
            throw std::runtime_error("file unreadable");
        co_return count;
    }
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::shared_ptr<QFile> file = file_;
        // Opening and reading may block on a slow disk: both run on a worker thread.
        auto read = [file]() -> std::optional<QByteArray> {
            if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
                return std::nullopt;
            QByteArray piece = file->read(fileChunk);
            // An empty piece alone means the end of the file; only together with an error is it a
            // failed read.
            if (piece.isEmpty() && file->error() != QFileDevice::NoError)
                return std::nullopt;
            return piece;
        };
        QFuture<std::optional<QByteArray>> job = QtConcurrent::run(read);
        std::optional<QByteArray> piece = co_await job;
        if (!piece)
            throw std::runtime_error("file unreadable");
        if (piece->isEmpty())
            co_return std::nullopt;
        co_return piece;
    }

private:
    std::shared_ptr<QFile> file_;
};

// Gives the loader's whole result as a single piece and ends on the next call.
class OnceStream : public ByteStream {
public:
    explicit OnceStream(std::function<QCoro::Task<QByteArray>()> load) : load_(std::move(load)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (done_)
            co_return std::nullopt;
        // Set before the await, so a loader that throws is not run a second time by this stream.
        done_ = true;
        QByteArray bytes = co_await load_();
        co_return bytes;
    }

private:
    std::function<QCoro::Task<QByteArray>()> load_;
    bool done_ = false;
};

// Nothing is requested until the first next(), which runs before_ and starts the download. The
// generator and its iterator are optional because they exist only from then on; later calls
// advance the iterator.
class DownloadStream : public ByteStream {
public:
    DownloadStream(std::shared_ptr<ApiClient> client, QString path, std::function<void()> before)
        : client_(std::move(client)), path_(std::move(path)), before_(std::move(before)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (!started_) {
            started_ = true;
            if (before_)
                before_();
            generator_.emplace(client_->downloadStream(path_));
            it_.emplace(co_await generator_->begin());
        } else {
            co_await ++*it_;
        }
        // Checked after both branches, because a download without any data is already at its end
        // after begin().
        if (*it_ == generator_->end())
            co_return std::nullopt;
        co_return **it_;
    }

private:
    std::shared_ptr<ApiClient> client_;
    QString path_;
    std::function<void()> before_;
    bool started_ = false;
    std::optional<QCoro::AsyncGenerator<QByteArray>> generator_;
    std::optional<QCoro::AsyncGenerator<QByteArray>::iterator> it_;
};

// Parts of at most partSize bytes from offset up to size, from a fresh stream of the file.
class PartReader {
public:
    PartReader(const ByteOpener& open, qint64 offset, qint64 partSize, qint64 size)
        : stream_(open()), skip_(offset), position_(offset), partSize_(partSize), size_(size) {}

    // Fills one part from pieces of any size and keeps the rest in pending_ for the next call.
    // With 10 bytes to skip and pieces of 6, the first piece is dropped whole, the second loses 4,
    // and its last 2 bytes open the part.
    QCoro::Task<std::optional<QByteArray>> next() {
        if (position_ >= size_)
            co_return std::nullopt;
        const qint64 want = std::min(partSize_, size_ - position_);
        QByteArray part;
        part.reserve(want);
        while (part.size() < want) {
            if (pending_.isEmpty()) {
                std::optional<QByteArray> piece = co_await stream_->next();
                // The stream ended before size_ bytes were delivered, so the file is no longer the
                // one that was hashed.
                if (!piece)
                    throw ApiFailure(fileSizeChangedText, 0);
                pending_ = std::move(*piece);
                if (skip_ > 0) {
                    const qint64 drop = std::min<qint64>(skip_, pending_.size());
                    pending_.remove(0, drop);
                    skip_ -= drop;
                    // The piece may have been skipped entirely, so the loop looks at pending_
                    // again before it copies.
                    continue;
                }
            }
            const qint64 take = std::min<qint64>(want - part.size(), pending_.size());
            part.append(pending_.constData(), take);
            pending_.remove(0, take);
        }
        position_ += part.size();
        co_return part;
    }
    qint64 position() const { return position_; }

private:
    std::unique_ptr<ByteStream> stream_;
    QByteArray pending_;
    qint64 skip_;
    qint64 position_;
    qint64 partSize_;
    qint64 size_;
};

// A whole number from the server; none for anything else.
std::optional<qint64> wholeNumber(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    // 9.0e15 lies below 2^53 (9007199254740992), so whole numbers in this range are exact in a
    // double and the cast to qint64 cannot overflow. A fraction is cut off: 12.7 gives 12.
    if (!std::isfinite(d) || std::abs(d) > 9.0e15)
        return std::nullopt;
    return qint64(std::trunc(d));
}

// Numbers and booleans become their JSON text, so 42 gives "42"; null, lists and objects give an
// empty string.
QString textOf(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    return {};
}

// QJsonDocument holds a list or an object at its top level, so the value is wrapped in a list of
// one and taken out again. That way a plain string or number converts as well.
QVariant fileLinkVariantOf(const Json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
}

bool nonEmptyList(const Json& data, const char* key) {
    return data.is_object() && data.contains(key) && data[key].is_array() && !data[key].empty();
}

} // namespace

// The default for streams that cannot be read at a position. saveFile takes the null as the sign
// to use a PartReader instead.
std::shared_ptr<ByteStream::Range> ByteStream::range(qint64, qint64) {
    return nullptr;
}

// The general form for streams that only have next(). Each piece is hashed in a worker job that is
// awaited before the next piece is fetched, which keeps the bytes in order and the hash context in
// use by one thread at a time.
QCoro::Task<qint64> ByteStream::digest(std::shared_ptr<Sha256> hash, qint64 limit,
                                       std::shared_ptr<std::atomic<bool>> stop) {
    qint64 count = 0;
    while (count <= limit && !stop->load()) {
        std::optional<QByteArray> piece = co_await next();
        if (!piece || stop->load())
            break;
        count += piece->size();
        // The piece that passes the limit is counted but not hashed; the count alone tells the
        // caller that the size is wrong.
        if (count > limit)
            break;
        // Hashing a large chunk takes milliseconds: it runs beside the event loop.
        QByteArray chunk = std::move(*piece);
        // The job owns copies of the hash pointer and of the chunk, so both outlive this coroutine
        // if it is destroyed meanwhile.
        auto feed = [hash, chunk] { hash->add(chunk.constData(), chunk.size()); };
        QFuture<void> job = QtConcurrent::run(feed);
        co_await job;
    }
    co_return count;
}

ByteOpener fileOpener(QString path) {
    return [path]() -> std::unique_ptr<ByteStream> { return std::make_unique<FileStream>(path); };
}

ByteOpener bytesOpener(std::function<QCoro::Task<QByteArray>()> load) {
    return [load]() -> std::unique_ptr<ByteStream> { return std::make_unique<OnceStream>(load); };
}

ByteOpener downloadOpener(std::shared_ptr<ApiClient> client, QString path, std::function<void()> before) {
    return [client, path, before]() -> std::unique_ptr<ByteStream> {
        return std::make_unique<DownloadStream>(client, path, before);
    };
}

std::optional<QUrl> acceptedFileLink(const QString& text) {
    static const QRegularExpression linkPath(QStringLiteral("^/mail-file/[A-Za-z0-9_-]{43}$"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() ||
        url.host().isEmpty())
        return std::nullopt;
    // The path as sent: an encoded character never counts as one of the 43.
    if (!linkPath.match(url.path(QUrl::FullyEncoded)).hasMatch())
        return std::nullopt;
    return url;
}

QString uploadName(const QString& name) {
    return name.left(180);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 unavailable");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(const char* data, qint64 size) {
    if (size > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size_t(size)) != 1)
        throw std::runtime_error("sha256 failed");
}

// The 32 bytes of the digest become 64 hexadecimal characters.
QString Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1)
        throw std::runtime_error("sha256 failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace mail

// requestId_ is made once per dialog, so a second upload after a failure begins with the same id
// as the first.
MailFileLinkState::MailFileLinkState(std::shared_ptr<ApiClient> client, Check check, QString base, QString name,
                                     mail::ByteOpener open, qint64 size, std::optional<QString> type, QObject* parent)
    : QObject(parent), client_(std::move(client)), check_(std::move(check)), base_(std::move(base)),
      name_(std::move(name)), open_(std::move(open)), size_(size), type_(std::move(type)),
      requestId_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

MailFileLinkState::~MailFileLinkState() = default;

QVariantList MailFileLinkState::matches() const {
    QVariantList out;
    for (const auto& m : matches_)
        out << mail::fileLinkVariantOf(m);
    return out;
}

// An offset of 3 MiB in a file of 12 MiB gives 0.25. The size test also keeps the division away
// from zero.
double MailFileLinkState::progress() const {
    if (!offset_ || size_ <= 0)
        return -1;
    return std::clamp(double(*offset_) / double(size_), 0.0, 1.0);
}

// The returned task is not awaited: lookup reports its failures through error_ and changed, not to
// the caller.
void MailFileLinkState::start() {
    lookup();
}

void MailFileLinkState::reuse(int index) {
    if (index < 0 || index >= int(matches_.size()))
        return;
    insert(matches_[size_t(index)]);
}

void MailFileLinkState::upload() {
    insert(std::nullopt);
}

// Allowed while the lookup still runs: closed then sets the stop flag of the hashing, and lookup
// leaves at its next gone() test.
void MailFileLinkState::cancel() {
    if (working_ || finished_)
        return;
    close(std::nullopt);
}

void MailFileLinkState::close(std::optional<mail::FileLink> link) {
    if (finished_)
        return;
    result_ = std::move(link);
    // Set before the signal, so that handlers of closed already see finished() and the result, and
    // a second close does nothing.
    finished_ = true;
    Q_EMIT closed();
}

QCoro::Task<void> MailFileLinkState::lookup() {
    QPointer<MailFileLinkState> self(this);
    try {
        check_();
        std::unique_ptr<mail::ByteStream> stream = open_();
        auto hash = std::make_shared<mail::Sha256>();
        // Set when the dialog goes, so that a read running on a worker thread stops.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Two connections, because the state can be closed and live on for a while, or be
        // destroyed without having been closed. The flag is shared, so the worker can still read
        // it after the state is gone.
        QObject::connect(this, &MailFileLinkState::closed, this, [stop] { stop->store(true); });
        QObject::connect(this, &QObject::destroyed, [stop] { stop->store(true); });
        const qint64 count = co_await stream->digest(hash, size_, stop);
        if (!self || self->gone())
            co_return;
        stream.reset();
        // A count above or below size_ means that the file changed since it was chosen. Empty
        // files are refused here as well.
        if (count != size_ || count <= 0)
            throw ApiFailure(mail::fileSizeChangedText, 0);
        const QString checksum = hash->hex();
        // Run again because hashing may have taken a while; a check that throws ends the lookup
        // before the checksum is sent.
        check_();
        RequestOptions options;
        options.body = Json{{"action", "match"}, {"file", {{"checksum", checksum.toStdString()}, {"size", size_}}}};
        const ApiReply reply = co_await client_->request(QStringLiteral("POST"), base_ + QStringLiteral("/file-links"),
                                                         std::move(options));
        if (!self || gone())
            co_return;
        const Json matches = reply.data.is_object() ? reply.data.value("matches", Json()) : Json();
        if (!matches.is_array())
            throw ApiFailure(failure::genericAction, 0);
        // Both are set only after a valid answer. After a failed lookup checksum_ stays empty, so
        // canUpload is false and upload and reuse have no effect.
        checksum_ = checksum;
        matches_ = matches;
    } catch (...) {
        if (self && !self->gone())
            self->error_ = safeFailureText(std::current_exception());
    }
    if (self && !self->gone()) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

QCoro::Task<void> MailFileLinkState::insert(std::optional<Json> match) {
    // working_ keeps a second click from starting another insert while one is waiting for the
    // server.
    if (!checksum_ || working_ || finished_)
        co_return;
    QPointer<MailFileLinkState> self(this);
    working_ = true;
    error_.clear();
    Q_EMIT changed();
    try {
        check_();
        // reuse passes the chosen match and goes straight to the link request; upload passes none,
        // so the file is stored first.
        std::optional<Json> file = match;
        if (!file)
            file = co_await saveFile();
        if (!self || gone())
            co_return;
        // saveFile gives no file in two cases. If the server named matches during the upload, they
        // are now in matches_ and the dialog goes back to offering them without an error;
        // otherwise the saved file counts as unavailable.
        if (!file || file->is_null()) {
            if (!matches_.empty()) {
                working_ = false;
                Q_EMIT changed();
                co_return;
            }
            throw ApiFailure(mail::savedFileUnavailableText, 0);
        }
        check_();
        RequestOptions options;
        options.body = Json{{"action", "link"},
                            {"file", {{"kind", file->value("kind", Json())}, {"id", file->value("id", Json())}}}};
        const ApiReply reply = co_await client_->request(QStringLiteral("POST"), base_ + QStringLiteral("/file-links"),
                                                         std::move(options));
        if (!self || gone())
            co_return;
        const Json data = reply.data.is_object() ? reply.data : Json::object();
        const std::optional<QUrl> url = mail::acceptedFileLink(mail::textOf(data.value("url", Json())));
        if (!url)
            throw ApiFailure(mail::invalidFileLinkText, 0);
        working_ = false;
        close(mail::FileLink{mail::textOf(data.value("name", Json())), url->toString(QUrl::FullyEncoded)});
        co_return;
    } catch (const ApiFailure& f) {
        // HTTP 413 says that the content is too large and gets the storage text; other API
        // failures show their own message.
        if (self && !self->gone())
            self->error_ = f.status() == 413 ? mail::fileStorageFullText : f.message();
    } catch (...) {
        if (self && !self->gone())
            self->error_ = failure::genericAction;
    }
    if (self && !self->gone()) {
        self->working_ = false;
        Q_EMIT self->changed();
    }
}

// Runs beginUpload, then the parts, then completeUpload. It gives the stored file, or none when
// the dialog is gone, the server answered with matches, or the last answer holds no file. Errors
// are thrown for insert to show.
QCoro::Task<std::optional<Json>> MailFileLinkState::saveFile() {
    QPointer<MailFileLinkState> self(this);
    RequestOptions begin;
    begin.body = Json{{"action", "beginUpload"},
                      {"requestId", requestId_.toStdString()},
                      {"file",
                       {{"checksum", checksum_->toStdString()},
                        {"size", size_},
                        {"name", mail::uploadName(name_).toStdString()},
                        {"type", type_.value_or(QStringLiteral("application/octet-stream")).toStdString()}}}};
    const QString links = base_ + QStringLiteral("/file-links");
    const ApiReply started = co_await client_->request(QStringLiteral("POST"), links, std::move(begin));
    if (!self || gone())
        co_return std::nullopt;
    // The server may know of stored copies that the lookup did not list; they replace matches_ and
    // nothing is sent.
    if (mail::nonEmptyList(started.data, "matches")) {
        matches_ = started.data["matches"];
        co_return std::nullopt;
    }
    const Json upload = started.data.is_object() ? started.data.value("upload", Json()) : Json();
    if (!upload.is_object())
        throw ApiFailure(mail::badUploadAnswerText, 0);
    const Json uploadId = upload.value("uploadId", Json());
    const std::optional<qint64> partSize = mail::wholeNumber(upload.value("partSize", Json()));
    const std::optional<qint64> startOffset = mail::wholeNumber(upload.value("offset", Json()));
    // An offset outside the file or a part size that cannot advance would never end the upload.
    if (!startOffset || *startOffset < 0 || *startOffset > size_)
        throw ApiFailure(mail::badUploadAnswerText, 0);
    offset_ = *startOffset;
    Q_EMIT changed();
    // An offset equal to size_ means that all bytes are already there: the parts are skipped, a
    // missing part size does not matter, and only completeUpload remains.
    if (*offset_ < size_) {
        if (!partSize || *partSize <= 0)
            throw ApiFailure(mail::badUploadAnswerText, 0);
        const QString partPath =
            links + QStringLiteral("/uploads/") + urlform::encodeComponent(mail::textOf(uploadId));
        // A file is sent from its place part by part by the transfer itself; any other stream is
        // read into memory one part at a time.
        const std::unique_ptr<mail::ByteStream> source = open_();
        std::optional<mail::PartReader> parts;
        qint64 at = *offset_;
        while (at < size_) {
            // The last part may be shorter: size 10, part size 4 and a start at 4 send 4 bytes at
            // 4, then 2 bytes at 8.
            const qint64 length = std::min(*partSize, size_ - at);
            RequestOptions send;
            const std::shared_ptr<mail::ByteStream::Range> range = source->range(at, length);
            if (range) {
                send.body = ByteStreamBody{nullptr, range};
            } else {
                // Made once, at the first part that needs it, and kept for the rest, so the stream
                // is opened and skipped to the offset only once per upload.
                if (!parts)
                    parts.emplace(open_, at, *partSize, size_);
                std::optional<QByteArray> part = co_await parts->next();
                if (!self || gone())
                    co_return std::nullopt;
                if (!part)
                    break;
                auto device = std::make_shared<QBuffer>();
                device->setData(std::move(*part));
                device->open(QIODevice::ReadOnly);
                send.body = ByteStreamBody{device, nullptr};
            }
            // Checked before each part, since a long upload leaves time for things to change
            // between two requests.
            check_();
            send.headers = {{QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                            {QStringLiteral("content-length"), QString::number(length)},
                            {QStringLiteral("x-file-offset"), QString::number(at)}};
            ApiReply sent;
            std::exception_ptr failure;
            try {
                sent = co_await client_->request(QStringLiteral("POST"), partPath, std::move(send));
            } catch (...) {
                // Kept instead of handled here, so that a range that ran out of bytes can be
                // reported first. The transfer fails in that case too, and its error would hide
                // the real reason.
                failure = std::current_exception();
            }
            if (!self || gone())
                co_return std::nullopt;
            // A file that ended before its size, as the part reader says it.
            if (range && range->failed())
                throw ApiFailure(mail::fileSizeChangedText, 0);
            if (failure)
                std::rethrow_exception(failure);
            const Json confirmed = sent.data.is_object() ? sent.data.value("upload", Json()) : Json();
            const std::optional<qint64> now =
                confirmed.is_object() ? mail::wholeNumber(confirmed.value("offset", Json())) : std::nullopt;
            // The server must confirm exactly the end of this part; after 4 bytes at 4 that is 8.
            // Anything else stops the upload, and a retry takes its start from the offset in the
            // new beginUpload answer.
            if (!now || *now != at + length)
                throw ApiFailure(mail::uploadPositionText, 0);
            offset_ = *now;
            at = *now;
            Q_EMIT changed();
        }
    }
    check_();
    RequestOptions complete;
    complete.body = Json{{"action", "completeUpload"}, {"uploadId", uploadId}};
    const ApiReply done = co_await client_->request(QStringLiteral("POST"), links, std::move(complete));
    if (!self || gone())
        co_return std::nullopt;
    // Matches can also turn up at completion; they are handled like those from beginUpload.
    if (mail::nonEmptyList(done.data, "matches")) {
        matches_ = done.data["matches"];
        co_return std::nullopt;
    }
    const Json file = done.data.is_object() ? done.data.value("file", Json()) : Json();
    if (!file.is_object())
        co_return std::nullopt;
    co_return file;
}

namespace mail {

// Owns the state for the life of the dialog: present shows it, start begins the lookup, and the
// coroutine waits for closed.
QCoro::Task<std::optional<FileLink>> showMailFileLinkDialog(FileLinkPresenter present, std::shared_ptr<ApiClient> client,
                                                            std::function<void()> check, QString base, QString name,
                                                            ByteOpener open, qint64 size, std::optional<QString> type) {
    auto state = std::make_unique<MailFileLinkState>(std::move(client), std::move(check), std::move(base),
                                                     std::move(name), std::move(open), size, std::move(type));
    QPointer<MailFileLinkState> watched(state.get());
    present(state.get());
    state->start();
    // present or start may already have closed the state. closed is emitted only once, so waiting
    // for it afterwards would never end.
    if (!state->finished())
        co_await qCoro(watched.data(), &MailFileLinkState::closed);
    // Copied out before the state is handed over for deletion, so the answer does not depend on
    // its lifetime.
    std::optional<FileLink> result = state->result();
    // The view may still hold the state until it has finished closing.
    state.release()->deleteLater();
    co_return result;
}

} // namespace mail

} // namespace cr
