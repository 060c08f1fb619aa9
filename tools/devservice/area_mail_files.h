#pragma once

// The composer's files on the local service: attachments uploaded to a mailbox (upload, refresh,
// preview) and the private file store behind mail file links (match, resumable uploads in parts,
// completion, links, and the bytes of a source message's large attachments), with switches that
// drop a part's connection or answer with values a client must refuse.

#include "dev_service.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace devservice {

// The running SHA-256 of an upload in parts (defined where it is fed).
struct UploadHash;

struct MailFilesArea {
    static constexpr const char* key = "mail-files";

    struct Attachment {
        Json map;
        QByteArray bytes;
    };
    struct Upload {
        QString uploadId;
        QString checksum;
        qint64 size = 0;
        QString name;
        QString type;
        QString file;       // the name the pieces on disk are named after
        QStringList pieces; // the bytes received so far, in order, one file per stored part
        // The SHA-256 of the pieces, fed off the service's thread as they come in.
        std::shared_ptr<UploadHash> hash;
        QString received; // that hash once every piece is in
        qint64 offset = 0;
        bool completed = false;
    };

    // Attachments by reference.
    QHash<QString, Attachment> attachments;
    int attachmentSerial = 0;
    // Stored files ({kind, id, name, checksum, size}) and uploads by request id.
    QList<Json> files;
    QHash<QString, Upload> uploads;
    // Source attachments' bytes by "<message id>/<blob id>" (the reader's blobs count too).
    QHash<QString, QByteArray> sources;
    // The part size the begin answer gives.
    qint64 partSize = 8 * 1024 * 1024;
    // Switches: the next count parts keep keepBytes of their body (at most the part) and then drop
    // the connection without an answer.
    int dropParts = 0;
    qint64 dropKeepBytes = 0;
    // Parts that still pass before the drop switch applies.
    int partsBeforeDrop = 0;
    // Answer the begin with these values instead (bad part size, offset outside the file).
    std::optional<Json> partSizeAnswer;
    std::optional<Json> offsetAnswer;
    // Answer a part with this offset instead of the one reached.
    std::optional<qint64> partOffsetAnswer;
    // The link answer's url instead of the real one.
    std::optional<QString> linkUrlAnswer;
    // Uploads larger than this are refused with 413.
    qint64 storageLimit = qint64(1) << 40;
    // The link requests, as received.
    QList<Json> links;
    int partsReceived = 0;
    // Off: parts are kept unhashed and a completed upload is taken to match its checksum. For a
    // bench, where the service's one hash stream would bound what it measures of the client.
    bool checkContent = true;
};

MailFilesArea& mailFilesArea(DevService& service);
// The address a stored file's link has.
QString mailFileLinkUrl(const QString& fileId);

} // namespace devservice
