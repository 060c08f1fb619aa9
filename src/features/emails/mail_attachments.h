#pragma once

// A mail attachment's bytes and its tile: the size-limited download, the tile's small picture (one
// picture load at a time across the process), the preview and saving where the user picks.

#include "core/api/api_client.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace cr {

namespace mail {

inline constexpr qint64 attachmentLimit = 10000000;
inline constexpr qint64 sourceAttachmentLimit = 18000000;
inline const QString attachmentTooLargeText = QStringLiteral("Attachment is too large to preview.");
inline const QString attachmentSizeChangedText = QStringLiteral("Attachment size changed.");

qint64 mailAttachmentSize(const Json& attachment);
// base + "/messages/<id>/attachments/<blob>", both ids encoded as URI components.
QString mailAttachmentPath(const QString& base, const QString& messageId, const QString& blobId);
// The attachment's bytes, refused before any request when its size is outside the limits, and
// refused when the server sends another number of bytes than the size said.
QCoro::Task<QByteArray> mailAttachmentData(std::shared_ptr<ApiClient> client, QString path, Json attachment,
                                           std::optional<Json> postBody = std::nullopt);
// The last piece of a name split at "/" and "\".
QString suggestedFileName(const QString& name);
// Writes through a temporary file beside the target that replaces it only once all was written, so
// a failed save leaves the file that was there.
void writeWholeFile(const QString& path, const QByteArray& bytes);

} // namespace mail

class MailAttachmentCardState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY changed)
    // Where the bytes come from, and the body of a POST download (the composer's preview path).
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QVariant postBody READ postBody WRITE setPostBody NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(bool isImage READ isImage NOTIFY changed)
    Q_PROPERTY(QImage thumbnail READ thumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(bool hasThumbnail READ hasThumbnail NOTIFY thumbnailChanged)
    // The preview dialog: "loading", "failed", "image", "badImage" (does not decode), "text" or "other".
    Q_PROPERTY(QString previewStatus READ previewStatus NOTIFY previewChanged)
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    static constexpr qint64 previewTextBytes = 200000;
    static inline const QString truncatedText = QStringLiteral("Preview truncated.");

    explicit MailAttachmentCardState(QObject* parent = nullptr);
    ~MailAttachmentCardState() override;

    void classBegin() override {}
    void componentComplete() override;
    // Tests make the state without QML.
    void setScope(ProviderScope* scope) { scope_ = scope; }

    QVariantMap attachment() const { return attachment_; }
    void setAttachment(const QVariantMap& v);
    QString path() const { return path_; }
    void setPath(const QString& v);
    QVariant postBody() const { return postBody_; }
    void setPostBody(const QVariant& v);
    QString name() const;
    QString sizeText() const;
    QString type() const;
    bool isImage() const;
    bool isText() const;
    QImage thumbnail() const { return thumbnail_; }
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    QString previewStatus() const { return previewStatus_; }
    QImage previewImage() const { return previewImage_; }
    QString previewText() const { return previewText_; }
    bool busy() const { return busy_ > 0; }
    // Fetches made so far (tests).
    int loads() const { return loads_; }

    // The download button: fetch, then the save dialog.
    Q_INVOKABLE void download();
    // The preview dialog's own fetch, and its "Download" of those bytes.
    Q_INVOKABLE void openPreview();
    Q_INVOKABLE void downloadPreview();

    QCoro::Task<QByteArray> load();
    QCoro::Task<void> save(std::shared_ptr<QCoro::Task<QByteArray>> bytes);
    // Whole save from the bytes of a fetch (tests await it).
    QCoro::Task<void> saveBytes(QByteArray bytes);

Q_SIGNALS:
    void changed();
    void thumbnailChanged();
    void previewChanged();
    void busyChanged();

private:
    friend class MailThumbnailQueue;
    ProviderScope* scope() const;
    QCoro::Task<void> loadThumbnail();
    QCoro::Task<void> runPreview(quint64 serial);
    QCoro::Task<void> runDownload(std::optional<quint64> previewSerial);
    void fail(const std::exception_ptr& error);

    QPointer<ProviderScope> scope_;
    QVariantMap attachment_;
    QString path_;
    QVariant postBody_;
    QImage thumbnail_;
    QString previewStatus_;
    QImage previewImage_;
    QString previewText_;
    std::optional<QByteArray> previewBytes_;
    // Why the dialog's fetch failed; its "Download" shows the same failure.
    std::exception_ptr previewError_;
    quint64 previewSerial_ = 0;
    int busy_ = 0;
    int loads_ = 0;
    bool queued_ = false;
};

// Draws an image fitted into the item (contain or cover), centred; nothing without one.
class MailImageView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY imageChanged)
    Q_PROPERTY(qreal imageWidth READ imageWidth NOTIFY imageChanged)
    Q_PROPERTY(qreal imageHeight READ imageHeight NOTIFY imageChanged)
public:
    explicit MailImageView(QQuickItem* parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool cover() const { return cover_; }
    void setCover(bool v);
    qreal imageWidth() const { return image_.width(); }
    qreal imageHeight() const { return image_.height(); }
    void paint(QPainter* painter) override;
Q_SIGNALS:
    void imageChanged();

private:
    QImage image_;
    bool cover_ = false;
};

} // namespace cr
