/*
 * Fetches a mail attachment's bytes under a size limit and feeds them to a tile's thumbnail, its
 * preview dialog and a save to disk. load() is the one way to the network for all three: it turns
 * the tile's properties into JSON and hands them to mailAttachmentData, whose refusals arrive as
 * ApiFailure. Thumbnails wait in one process-wide queue that componentComplete fills, while
 * previews and downloads start when called and may overlap. A coroutine that touches its tile
 * after a co_await holds a QPointer and tests it first, since the tile can be destroyed meanwhile.
 */
#include "features/emails/mail_attachments.h"

#include "core/api/api_failure.h"
#include "core/native/native_components.h"
#include "core/startup_providers.h"
#include "core/whole_file_io.h"
#include "features/emails/mail_presentation.h"
#include "kit/feedback.h"
#include "kit/json_handle.h"
#include "navigation/app_context.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <deque>

namespace cr {

namespace mail {

// Gives 0 for anything that is not a finite number. mailAttachmentData refuses sizes below 1, so a
// missing or malformed size ends as a refusal, not as a download without a cap. A fraction is cut
// toward zero: 1999.7 gives 1999 and 0.9 gives 0.
qint64 mailAttachmentSize(const Json& attachment) {
    if (!attachment.is_object())
        return 0;
    const auto it = attachment.find("size");
    if (it == attachment.end() || !it->is_number())
        return 0;
    const double d = it->get<double>();
    return std::isfinite(d) ? qint64(std::trunc(d)) : 0;
}

QString mailAttachmentPath(const QString& base, const QString& messageId, const QString& blobId) {
    return base + QStringLiteral("/messages/") + encodeComponent(messageId) + QStringLiteral("/attachments/") +
           encodeComponent(blobId);
}

// The arguments are taken by value: they then live in the coroutine's frame and outlast the
// caller's temporaries while the download is pending.
QCoro::Task<QByteArray> mailAttachmentData(std::shared_ptr<ApiClient> client, QString path, Json attachment,
                                           std::optional<Json> postBody) {
    const qint64 size = mailAttachmentSize(attachment);
    // Just a JSON true raises the limit from 10,000,000 to 18,000,000 bytes; a missing key, a 1 or
    // the string "true" keeps the lower one.
    const bool source = attachment.is_object() && attachment.value("source", Json(false)) == Json(true);
    const qint64 limit = source ? sourceAttachmentLimit : attachmentLimit;
    if (size < 1 || size > limit)
        throw ApiFailure(attachmentTooLargeText, 0);
    DownloadOptions options;
    // The cap is the declared size, not the general limit. The comparison after the download then
    // catches a body that came back shorter: 5000 declared and 4999 received throws.
    options.maxBytes = size;
    options.postBody = std::move(postBody);
    QByteArray bytes = co_await client->download(path, options);
    if (bytes.size() != size)
        throw ApiFailure(attachmentSizeChangedText, 0);
    co_return bytes;
}

// Both separators count, whatever the platform: "a/b\c.txt" gives "c.txt". Empty pieces are kept
// by the split, so "dir/" gives an empty name.
QString suggestedFileName(const QString& name) {
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return parts.isEmpty() ? name : parts.last();
}

// Turns a false result into an exception, so that runDownload() reports a failed write the same
// way as a failed fetch. The cr:: in the call is needed: without it the name would find this
// function again.
void writeWholeFile(const QString& path, const QByteArray& bytes) {
    if (!cr::writeWholeFile(path, bytes))
        throw ApiFailure(failure::genericAction, 0);
}

} // namespace mail

namespace {
Json jsonOf(const QVariant& value) {
    // A body handed over as it was made comes back unchanged, key order included.
    if (const std::optional<JsonHandle> handle = jsonHandleOf(value))
        return handle->get() ? *handle->get() : Json();
    // Maps and lists become a document; a plain string or number yields no text here and ends as a
    // JSON null.
    const QByteArray text = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    // The last argument turns parser exceptions off, so text that does not parse gives a discarded
    // value instead of a throw.
    return text.isEmpty() ? Json() : Json::parse(text.toStdString(), nullptr, false);
}

// A picture decoded into 300 x 200 pixels at most, never larger than the image itself.
QImage decodePicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before decoding. When the format cannot tell it, the scaling is
    // skipped and the picture is read at its full size.
    const QSize size = reader.size();
    if (size.isValid()) {
        // Bounding the box by the picture first is what prevents enlarging: 1200 x 600 gets a 300
        // x 200 box and becomes 300 x 150, while 40 x 30 gets a 40 x 30 box and stays as it is.
        const QSize bounded = size.boundedTo(QSize(300, 200));
        reader.setScaledSize(size.scaled(bounded, Qt::KeepAspectRatio));
    }
    return reader.read();
}
} // namespace

// Picture loads of every tile, one after another in the order the tiles were made.
class MailThumbnailQueue {
public:
    static void add(MailAttachmentCardState* tile) {
        // The one queue lives until the program ends, so run() can use its members after a
        // co_await. It has no lock: tiles must be added on the thread that also resumes the loads.
        static MailThumbnailQueue queue;
        queue.waiting_.emplace_back(tile);
        // A loop under way finds the new tile by itself, since it looks at waiting_ again after
        // each load. Starting a second one would put two loads side by side.
        if (!queue.running_)
            queue.run();
    }

private:
    QCoro::Task<void> run() {
        running_ = true;
        while (!waiting_.empty()) {
            QPointer<MailAttachmentCardState> tile = waiting_.front();
            waiting_.pop_front();
            if (!tile)
                continue; // gone before its turn: never fetches
            // loadThumbnail() swallows its own failures. One that escaped would end the loop with
            // running_ still true, and no later tile would get its turn.
            co_await tile->loadThumbnail();
        }
        // There is no suspension between finding the queue empty and this line, so no tile can
        // slip in between and be left waiting.
        running_ = false;
    }

    std::deque<QPointer<MailAttachmentCardState>> waiting_;
    bool running_ = false;
};

MailAttachmentCardState::MailAttachmentCardState(QObject* parent) : QObject(parent) {}
MailAttachmentCardState::~MailAttachmentCardState() = default;

// The result can be null, when no scope was set and none is found for this object, so callers test
// it before use.
ProviderScope* MailAttachmentCardState::scope() const {
    return scope_ ? scope_.data() : AppContext::scopeOf(this);
}

void MailAttachmentCardState::componentComplete() {
    // A scope handed in through setScope() wins over the one found through the QML context.
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    const qint64 size = mail::mailAttachmentSize(jsonOf(attachment_));
    // The ordinary limit applies to thumbnails even for a source attachment: one of 12,000,000
    // bytes can be downloaded but gets no small picture. queued_ is never cleared, so a tile
    // enters the queue at most once.
    if (!queued_ && isImage() && size > 0 && size <= mail::attachmentLimit) {
        queued_ = true;
        MailThumbnailQueue::add(this);
    }
}

void MailAttachmentCardState::setAttachment(const QVariantMap& v) {
    attachment_ = v;
    // The name, size text and image flag are worked out from attachment_ on each read, so this one
    // signal refreshes them too.
    Q_EMIT changed();
}

void MailAttachmentCardState::setPath(const QString& v) {
    path_ = v;
    Q_EMIT changed();
}

void MailAttachmentCardState::setPostBody(const QVariant& v) {
    postBody_ = v;
    Q_EMIT changed();
}

QString MailAttachmentCardState::name() const {
    // displayName goes first, and a null counts as missing: a null displayName with the name
    // "a.pdf" gives "a.pdf".
    for (const char* key : {"displayName", "name"}) {
        const QVariant v = attachment_.value(QLatin1String(key));
        if (v.isValid() && !v.isNull())
            return v.toString();
    }
    return QStringLiteral("Attachment");
}

// A type that is not a string reads as empty, which matches neither isImage() nor isText(), so
// such a preview ends as "other".
QString MailAttachmentCardState::type() const {
    const QVariant v = attachment_.value(QStringLiteral("type"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool MailAttachmentCardState::isImage() const {
    const QString t = type();
    return t == QLatin1String("image/png") || t == QLatin1String("image/jpeg") || t == QLatin1String("image/gif") ||
           t == QLatin1String("image/webp");
}

bool MailAttachmentCardState::isText() const {
    const QString t = type();
    return t.startsWith(QLatin1String("text/")) || t == QLatin1String("application/json");
}

QString MailAttachmentCardState::sizeText() const {
    const qint64 size = mail::mailAttachmentSize(jsonOf(attachment_));
    // Rounds up in units of 1000 bytes, so a file that is not empty never shows 0 KB: 1 and 1000
    // bytes both give 1, and 1001 gives 2.
    const qint64 kb = size <= 0 ? 0 : (size + 999) / 1000;
    return QString::number(kb) + QStringLiteral(" KB");
}

QCoro::Task<QByteArray> MailAttachmentCardState::load() {
    ProviderScope* s = scope();
    if (!s)
        throw ApiFailure(failure::genericAction, 0);
    std::shared_ptr<ApiClient> client = s->readShared(apiClientProvider);
    // Counted before the size check inside mailAttachmentData, so a refused attachment counts as
    // well.
    ++loads_;
    std::optional<Json> body;
    // An unset or null postBody leaves the optional empty, which is different from passing a body
    // that is a JSON null.
    if (postBody_.isValid() && !postBody_.isNull())
        body = jsonOf(postBody_);
    co_return co_await mail::mailAttachmentData(client, path_, jsonOf(attachment_), body);
}

QCoro::Task<void> MailAttachmentCardState::loadThumbnail() {
    QPointer<MailAttachmentCardState> self(this);
    try {
        QByteArray bytes = co_await load();
        if (!self)
            co_return;
        // Bytes that do not decode leave the thumbnail untouched and send no signal.
        QImage picture = decodePicture(bytes);
        if (picture.isNull())
            co_return;
        self->thumbnail_ = std::move(picture);
        Q_EMIT self->thumbnailChanged();
    } catch (...) {
        // The tile keeps its icon.
    }
}

void MailAttachmentCardState::fail(const std::exception_ptr& error) {
    if (ProviderScope* s = scope())
        feedback(*s, safeFailureText(error));
}

void MailAttachmentCardState::download() { runDownload(std::nullopt); }

void MailAttachmentCardState::downloadPreview() { runDownload(previewSerial_); }

// Both download buttons end here. With a serial the bytes come from the preview of that number,
// without one from a fetch of their own; then saveBytes() asks for the place and writes them.
QCoro::Task<void> MailAttachmentCardState::runDownload(std::optional<quint64> previewSerial) {
    QPointer<MailAttachmentCardState> self(this);
    // A count instead of a flag: with two downloads overlapping, busy() stays true until the
    // second one has ended too.
    ++busy_;
    Q_EMIT busyChanged();
    std::exception_ptr error;
    try {
        QByteArray bytes;
        // previewChanged also fires when a preview is opened again, so the loop tests serial and
        // status after each wake-up. It stops waiting when its preview has finished or another has
        // taken its place.
        if (previewSerial) {
            // The dialog's one fetch serves its preview and its download.
            while (self && self->previewSerial_ == *previewSerial && self->previewStatus_ == QLatin1String("loading"))
                co_await qCoro(self.data(), &MailAttachmentCardState::previewChanged);
            if (!self)
                co_return;
            // Having neither bytes nor a stored error can mean that no preview was opened, or that
            // a new openPreview() has just cleared both; that ends as the general failure.
            if (!self->previewBytes_) {
                if (self->previewError_)
                    std::rethrow_exception(self->previewError_);
                throw ApiFailure(failure::genericAction, 0);
            }
            bytes = *self->previewBytes_;
        } else {
            bytes = co_await load();
        }
        if (!self)
            co_return;
        co_await self->saveBytes(bytes);
    } catch (...) {
        // Kept for after the catch, so that success and failure share the lines that lower busy_.
        // The early returns are taken only when the tile is gone, so a living tile's count stays
        // balanced.
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error)
        self->fail(error);
    --self->busy_;
    Q_EMIT self->busyChanged();
}

QCoro::Task<void> MailAttachmentCardState::saveBytes(QByteArray bytes) {
    QPointer<MailAttachmentCardState> self(this);
    ProviderScope* s = scope();
    // Each link of this chain may be null, and a missing file selector is reported as a failure,
    // not passed over.
    const NativeComponents* components = s ? s->read(nativeComponentsProvider).components : nullptr;
    FileSelector* selector = components ? components->fileSelector() : nullptr;
    if (!selector)
        throw ApiFailure(failure::genericAction, 0);
    const std::optional<QString> target =
        co_await selector->saveLocation(QStringLiteral("Save attachment"), mail::suggestedFileName(name()));
    // No target means that no place was chosen: nothing is written and no failure is shown.
    if (!self || !target)
        co_return;
    mail::writeWholeFile(*target, bytes);
}

// The serial goes up before anything else, so a fetch from an earlier opening no longer matches.
// The old results are cleared before the signal, so the dialog does not show them while the new
// fetch runs.
void MailAttachmentCardState::openPreview() {
    ++previewSerial_;
    previewStatus_ = QStringLiteral("loading");
    previewImage_ = QImage();
    previewText_.clear();
    previewBytes_.reset();
    previewError_ = nullptr;
    Q_EMIT previewChanged();
    runPreview(previewSerial_);
}

QCoro::Task<void> MailAttachmentCardState::runPreview(quint64 serial) {
    QPointer<MailAttachmentCardState> self(this);
    QByteArray bytes;
    std::exception_ptr error;
    try {
        bytes = co_await load();
    } catch (...) {
        error = std::current_exception();
    }
    // With preview 1 still loading when preview 2 is opened, the result of 1 is dropped here
    // whole, errors included, and cannot overwrite the state of 2.
    if (!self || self->previewSerial_ != serial)
        co_return;
    if (error) {
        self->previewError_ = error;
        self->previewStatus_ = QStringLiteral("failed");
    } else {
        // Kept for every type, even for an image that does not decode, because downloadPreview()
        // saves these bytes.
        self->previewBytes_ = bytes;
        if (self->isImage()) {
            self->previewImage_ = QImage::fromData(bytes);
            self->previewStatus_ = self->previewImage_.isNull() ? QStringLiteral("badImage") : QStringLiteral("image");
        } else if (self->isText()) {
            // The limit counts bytes before decoding. A text of 250,000 bytes shows its first
            // 200,000 and the notice; one of exactly 200,000 shows no notice. previewBytes_ keeps
            // the full text for saving.
            self->previewText_ = QString::fromUtf8(bytes.left(previewTextBytes));
            if (bytes.size() > previewTextBytes)
                self->previewText_ += QStringLiteral("\n\n") + truncatedText;
            self->previewStatus_ = QStringLiteral("text");
        } else {
            self->previewStatus_ = QStringLiteral("other");
        }
    }
    // Besides refreshing the dialog, this wakes a runDownload() that waits for the preview.
    Q_EMIT self->previewChanged();
}

MailImageView::MailImageView(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void MailImageView::setImage(const QImage& image) {
    image_ = image;
    update();
    Q_EMIT imageChanged();
}

void MailImageView::setCover(bool v) {
    cover_ = v;
    update();
    Q_EMIT imageChanged();
}

void MailImageView::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF box(width(), height());
    // A 400 x 200 image in a 100 x 100 item is drawn at 100 x 50 from (0, 25) when contained, and
    // at 200 x 100 from (-50, 0) when covering.
    const QSizeF drawn = QSizeF(image_.size()).scaled(box, cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // A covering image reaches past the item on one axis; the clip cuts it off at the edges.
    painter->setClipRect(QRectF(QPointF(0, 0), box));
    painter->drawImage(target, image_);
}

} // namespace cr
