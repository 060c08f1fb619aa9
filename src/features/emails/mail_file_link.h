#pragma once

// Sharing one file as a private download link: the file is read once for its SHA-256, stored
// files with the same checksum are offered for reuse, otherwise the file is uploaded in parts that
// resume from the offset the server holds, and the server's link is accepted only in its one form.

#include "core/api/api_client.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace cr {

namespace mail {

inline const QString fileSizeChangedText = QStringLiteral("The file size changed. Select the file again.");
inline const QString uploadPositionText = QStringLiteral("The upload position changed. Retry to resume.");
inline const QString savedFileUnavailableText = QStringLiteral("The saved file is unavailable.");
inline const QString invalidFileLinkText = QStringLiteral("The private file link was invalid.");
inline const QString fileStorageFullText =
    QStringLiteral("The file exceeds the sending workspace\u2019s available File Manager storage.");
// The server's upload answer cannot be followed (no part size, or an offset outside the file).
inline const QString badUploadAnswerText =
    QStringLiteral("The server answered the upload with an invalid position or part size. Retry later.");

class Sha256;

// A file's bytes from the start, in chunks; none at the end.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    // Feeds the bytes into hash until the end or until more than limit bytes were read, and
    // answers the count read. Stops early, with no meaning to the count, once stop is set.
    virtual QCoro::Task<qint64> digest(std::shared_ptr<Sha256> hash, qint64 limit,
                                       std::shared_ptr<std::atomic<bool>> stop);
    // The bytes from offset on as a body the transfer reads itself, without a copy through the event
    // loop; none when the stream cannot (it is then read part by part). The body fails when the
    // bytes end before size; failed() tells so once the transfer is over.
    class Range : public DirectBody {
    public:
        virtual bool failed() const = 0;
    };
    virtual std::shared_ptr<Range> range(qint64 offset, qint64 size);
};
// Every call gives a fresh stream from the first byte.
using ByteOpener = std::function<std::unique_ptr<ByteStream>()>;

// A local file, read in large chunks on a worker thread; a file that cannot be read fails.
ByteOpener fileOpener(QString path);
// The bytes a loader gives, as one chunk (loaded anew at every open).
ByteOpener bytesOpener(std::function<QCoro::Task<QByteArray>()> load);
// A download streamed piece by piece; before runs first (the origin check).
ByteOpener downloadOpener(std::shared_ptr<ApiClient> client, QString path, std::function<void()> before);

// The link address the server answered, accepted only as https without user information and with
// the path "/mail-file/" + 43 URL-safe characters; none otherwise.
std::optional<QUrl> acceptedFileLink(const QString& text);
// The first 180 UTF-16 code units of a name.
QString uploadName(const QString& name);

// SHA-256 fed in pieces; hex() gives the lower-case text and ends it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    QString hex();

private:
    void* context_ = nullptr;
};

struct FileLink {
    QString name;
    QString url;
};

} // namespace mail

// The file-link dialog's state: the lookup starts as soon as it is made; the view shows it and calls
// reuse, upload and cancel. closed is emitted once, with the link or without one.
class MailFileLinkState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(qint64 size READ size CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString checksum READ checksum NOTIFY changed)
    Q_PROPERTY(QVariantList matches READ matches NOTIFY changed)
    // -1 until the server confirmed an offset (the bar then runs without a value).
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool canUpload READ canUpload NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY closed)
public:
    using Check = std::function<void()>;
    static inline const QString noteText =
        QStringLiteral("Recipients verify their email address before downloading. Links expire in 30 days.");

    MailFileLinkState(std::shared_ptr<ApiClient> client, Check check, QString base, QString name,
                      mail::ByteOpener open, qint64 size, std::optional<QString> type, QObject* parent = nullptr);
    ~MailFileLinkState() override;

    QString name() const { return name_; }
    qint64 size() const { return size_; }
    QString note() const { return noteText; }
    bool loading() const { return loading_; }
    bool working() const { return working_; }
    QString error() const { return error_; }
    QString checksum() const { return checksum_.value_or(QString()); }
    QVariantList matches() const;
    double progress() const;
    bool canUpload() const { return !loading_ && checksum_ && matches_.empty(); }
    bool finished() const { return finished_; }
    std::optional<qint64> offset() const { return offset_; }
    QString requestId() const { return requestId_; }
    const std::optional<mail::FileLink>& result() const { return result_; }

    // Starts the lookup (the constructor does not, so the caller can connect first).
    void start();
    Q_INVOKABLE void reuse(int index);
    Q_INVOKABLE void upload();
    // Closes without a link; nothing while working.
    Q_INVOKABLE void cancel();

    // The run of the lookup and of one insert (tests await them).
    QCoro::Task<void> lookup();
    QCoro::Task<void> insert(std::optional<Json> match);

Q_SIGNALS:
    void changed();
    void closed();

private:
    QCoro::Task<std::optional<Json>> saveFile();
    void close(std::optional<mail::FileLink> link);
    bool gone() const { return finished_; }

    std::shared_ptr<ApiClient> client_;
    Check check_;
    QString base_;
    QString name_;
    mail::ByteOpener open_;
    qint64 size_ = 0;
    std::optional<QString> type_;
    QString requestId_;
    std::optional<qint64> offset_;
    std::optional<QString> checksum_;
    QString error_;
    bool loading_ = true;
    bool working_ = false;
    bool finished_ = false;
    Json matches_ = Json::array();
    std::optional<mail::FileLink> result_;
};

namespace mail {

// Shows the dialog through present (which gets the state and shows it; in tests it may drive the
// state itself) and completes with the link, or none when the user left the dialog.
using FileLinkPresenter = std::function<void(MailFileLinkState*)>;
QCoro::Task<std::optional<FileLink>> showMailFileLinkDialog(FileLinkPresenter present, std::shared_ptr<ApiClient> client,
                                                            std::function<void()> check, QString base, QString name,
                                                            ByteOpener open, qint64 size, std::optional<QString> type);

} // namespace mail

} // namespace cr
