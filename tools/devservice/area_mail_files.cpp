// The composer's attachments and the private file store of the local service.
#include "area_mail_files.h"

#include "area_mail_reader.h"
#include "area_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

#include <openssl/evp.h>

namespace devservice {

MailFilesArea& mailFilesArea(DevService& service) {
    return service.state<MailFilesArea>(MailFilesArea::key);
}

// The link is derived from the file id alone, so the same file always gets the same one. The 32
// hash bytes become 43 characters of the URL alphabet, without padding, and fit into one path
// segment.
QString mailFileLinkUrl(const QString& fileId) {
    const QByteArray token = QCryptographicHash::hash(fileId.toUtf8(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("https://files.halvex.example/mail-file/") + QString::fromLatin1(token);
}

namespace {

// Ids may come as text or as a number, and 42 becomes "42". Null, booleans, arrays and objects
// give an empty text, which callers treat as missing.
QString mailFilesTextOf(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number())
        return QString::fromStdString(value.dump());
    return {};
}

// A body is either in memory or spooled to a file, and a file name tells which. A spooled body
// that cannot be opened comes back empty, so the caller sees it as an empty upload.
QByteArray bodyBytes(const Request& request) {
    if (request.bodyFile.isEmpty())
        return request.body;
    QFile f(request.bodyFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Appends the first count bytes of the request's body to the file.
bool appendBody(const Request& request, const QString& path, qint64 count) {
    // Opened for appending, so bytes already in the file stay in front. The count must not exceed
    // the length of the body, because for a body in memory it is used as given.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (request.bodyFile.isEmpty())
        return out.write(request.body.constData(), count) == count;
    QFile in(request.bodyFile);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Copies at most 1 MiB at a time, so that a large part is never held in memory as a whole.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 left = count; left > 0;) {
        const qint64 n = in.read(piece.data(), std::min<qint64>(left, piece.size()));
        // Reaching the end of the body before the count is met is a failure too, since read then
        // returns 0. What was written until then stays in the file; storePart() removes it.
        if (n <= 0 || out.write(piece.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// Both the checksum and the size have to agree, and the checksum is compared as text, so upper and
// lower case differ. Nothing found gives an empty array, which beginUpload takes as the sign that
// an upload is needed.
Json matchesOf(const MailFilesArea& area, const QString& checksum, qint64 size) {
    Json out = Json::array();
    for (const auto& f : area.files)
        if (mailFilesTextOf(f["checksum"]) == checksum && f["size"].get<qint64>() == size)
            out.push_back(Json{{"name", f["name"]}, {"kind", f["kind"]}, {"id", f["id"]}});
    return out;
}

} // namespace

// The pieces are hashed in order on a thread of their own while later parts arrive, so that the
// completion only waits for what is still on its way.
struct UploadHash {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Set on the worker thread and read only in finish(), after the wait there, so the two threads
    // never use it at the same time.
    bool failed = false;
    QThreadPool thread; // one thread: the pieces are fed in the order they were stored
    UploadHash() {
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        // The digest depends on the order of the bytes. With a second worker, two pieces could be
        // fed at once or in the wrong order, into a context that is not made for it.
        thread.setMaxThreadCount(1);
    }
    ~UploadHash() {
        // Queued pieces still use this object and its context, so both must live until the last of
        // them is done.
        thread.waitForDone();
        EVP_MD_CTX_free(context);
    }
    // Returns at once and leaves the reading to the worker. The file must stay in place under this
    // path until its turn has come, so pieces may be deleted only after finish().
    void feed(const QString& path) {
        thread.start([this, path] {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                // The worker cannot answer the request itself, so the failure is remembered and
                // finish() turns it into an empty text, which equals no checksum.
                failed = true;
                return;
            }
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qint64 n; (n = f.read(piece.data(), piece.size())) > 0;)
                EVP_DigestUpdate(context, piece.constData(), size_t(n));
        });
    }
    // The hash of every piece fed; empty when one could not be read.
    QString finish() {
        // Waits for the pieces still queued, so the time it takes depends on how far the worker
        // has come. It may be called once only, because ending the digest closes the context for
        // further data.
        thread.waitForDone();
        if (failed)
            return {};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        // Gives 64 lower-case hex digits; the checksum sent by the client has to be in the same
        // form to be equal.
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }
};

namespace {

// Keeps count bytes of a part's body as the upload's next piece: the spooled body itself when all
// of it is kept (a rename, where a copy onto the end of one file cost a part's time over again),
// else a copy of its first count bytes. Its hash, where content is checked, starts at once beside the
// next part.
bool storePart(const Request& request, MailFilesArea::Upload& up, qint64 count, bool hashed) {
    // Pieces are numbered by how many are already kept: an upload's first part ends in ".0", its
    // second in ".1".
    const QString piece = up.file + QStringLiteral(".%1").arg(up.pieces.size());
    // A leftover of the same name would make the rename fail, and the copy would be appended to
    // it, so it goes first.
    QFile::remove(piece);
    // Only a whole body can be renamed. A part of which fewer bytes are kept is copied, and its
    // spooled file stays for the caller to remove.
    if (!request.bodyFile.isEmpty() && count == request.bodyLength) {
        if (!QFile::rename(request.bodyFile, piece))
            return false;
    } else if (!appendBody(request, piece, count)) {
        // The unfinished copy is removed and not listed, so the next attempt uses the same number
        // again.
        QFile::remove(piece);
        return false;
    }
    up.pieces.append(piece);
    if (!hashed)
        return true;
    if (!up.hash)
        up.hash = std::make_shared<UploadHash>();
    // Parts are accepted only at the current offset, so the order of these calls is the order of
    // the bytes in the file.
    up.hash->feed(piece);
    return true;
}

} // namespace

} // namespace devservice

DEVSERVICE_AREA(mailFilesArea) {
    using devservice::Json;
    using devservice::Request;
    auto& area = devservice::mailFilesArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    const QString base = QStringLiteral("/api/v1/native/mail/workspaces/:ws/mailboxes/:mb");
    // A part is hashed once, into the upload's own hash, as it is kept.
    service.keepBodiesUnhashed([](const QByteArray& method, const QString& path) {
        // The method and the two path tests together pick out the route for parts at the end of
        // this function. When that route changes, this has to change with it.
        return method == "POST" && path.startsWith(QLatin1String("/api/v1/native/mail/workspaces/")) &&
               path.contains(QLatin1String("/file-links/uploads/"));
    });

    // Signed in, and the mailbox belongs to the workspace; answers the refusal otherwise.
    auto admitted = [&session](const Request& request, const std::shared_ptr<devservice::Responder>& responder) {
        // Signing in is checked before the mailbox, so the reply is 401 and not 404 for a request
        // without a session. On false the refusal has already been sent and the caller must only
        // return; on true nothing has been sent yet.
        if (!session.authorized(request)) {
            responder->fail(401, QStringLiteral("Sign in to continue."));
            return false;
        }
        const auto it = session.mailboxes.find(request.params.value(QStringLiteral("ws")));
        if (it != session.mailboxes.end())
            for (const auto& m : it->second)
                if (QString::fromStdString(m.value("id", std::string())) == request.params.value(QStringLiteral("mb")))
                    return true;
        responder->fail(404, QStringLiteral("Mailbox not found."));
        return false;
    };

    service.route("POST", base + QStringLiteral("/attachments"), [&area, admitted](const Request& request, auto responder) {
        if (!admitted(request, responder))
            return;
        // The bytes are read into memory first, so the spooled file can be removed here, before
        // any of the checks below can return.
        const QByteArray bytes = devservice::bodyBytes(request);
        if (!request.bodyFile.isEmpty())
            QFile::remove(request.bodyFile);
        // The name travels percent-encoded in a header: "a%20b.txt" becomes "a b.txt".
        const QString name = QUrl::fromPercentEncoding(request.header("x-attachment-name"));
        if (bytes.isEmpty() || name.isEmpty()) {
            responder->fail(422, QStringLiteral("The attachment is empty."));
            return;
        }
        // The number is taken after the check, so refused attachments leave no gap. The blob id is
        // made from the reference: "att-7" has the blob "blob-att-7".
        const QString reference = QStringLiteral("att-%1").arg(++area.attachmentSerial);
        Json map{{"name", name.toStdString()},
                 {"type", QString::fromLatin1(request.header("content-type")).toStdString()},
                 {"size", qint64(bytes.size())},
                 {"reference", reference.toStdString()},
                 {"blobId", ("blob-" + reference).toStdString()}};
        area.attachments.insert(reference, {map, bytes});
        responder->envelope(map);
    });

    // The current maps of the attachments that are still stored; source attachments stay as sent.
    service.route("POST", base + QStringLiteral("/attachments/refresh"),
                  [&area, admitted](const Request& request, auto responder) {
                      if (!admitted(request, responder))
                          return;
                      const Json body = request.json();
                      if (!body.is_object() || !body.contains("attachments") || !body["attachments"].is_array()) {
                          responder->fail(422, QStringLiteral("Attachments missing."));
                          return;
                      }
                      Json out = Json::array();
                      for (const auto& a : body["attachments"]) {
                          const QString reference = devservice::mailFilesTextOf(a.value("reference", Json()));
                          // A stored attachment is answered with the map kept here, whatever the
                          // client sent. One that is not stored is returned unchanged if it is
                          // marked as a source and is left out otherwise, so the reply can be
                          // shorter than the request.
                          if (area.attachments.contains(reference))
                              out.push_back(area.attachments.value(reference).map);
                          else if (a.value("source", Json(false)) == Json(true))
                              out.push_back(a);
                      }
                      responder->envelope(Json{{"attachments", out}});
                  });

    service.route("POST", base + QStringLiteral("/attachments/preview"),
                  [&area, admitted](const Request& request, auto responder) {
                      if (!admitted(request, responder))
                          return;
                      const Json body = request.json();
                      const QString reference =
                          body.is_object() ? devservice::mailFilesTextOf(body.value("reference", Json()))
                                           : QString();
                      if (!area.attachments.contains(reference)) {
                          responder->fail(404, QStringLiteral("Attachment not found."));
                          return;
                      }
                      responder->send(200, "application/octet-stream", area.attachments.value(reference).bytes);
                  });

    service.route("GET", base + QStringLiteral("/file-links/sources/:message/:blob"),
                  [&area, &service, admitted](const Request& request, auto responder) {
                      if (!admitted(request, responder))
                          return;
                      const QString key = request.params.value(QStringLiteral("message")) + QLatin1Char('/') +
                                          request.params.value(QStringLiteral("blob"));
                      const auto& blobs = devservice::mailReaderArea(service).blobs;
                      QByteArray bytes;
                      // A source kept for exactly this message and blob wins. The reader's blobs
                      // are the fallback and are found by the blob id alone, whatever message the
                      // path names.
                      if (area.sources.contains(key))
                          bytes = area.sources.value(key);
                      else if (blobs.contains(request.params.value(QStringLiteral("blob"))))
                          bytes = blobs.value(request.params.value(QStringLiteral("blob")));
                      else {
                          responder->fail(404, QStringLiteral("Attachment not found."));
                          return;
                      }
                      // The full size is announced first, so the pieces written after it must add
                      // up to it exactly.
                      responder->begin(200, {{"Content-Type", "application/octet-stream"}}, bytes.size());
                      // Sends 64 KiB at a time: 150000 bytes go out as 65536, 65536 and 18928.
                      // Empty content writes nothing and goes straight to the end.
                      for (qsizetype at = 0; at < bytes.size(); at += 65536)
                          responder->write(bytes.mid(at, 65536));
                      responder->end();
                  });

    service.route("POST", base + QStringLiteral("/file-links"), [&area, &service, admitted](const Request& request,
                                                                                           auto responder) {
        if (!admitted(request, responder))
            return;
        const Json body = request.json();
        const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
        const Json file = body.is_object() ? body.value("file", Json::object()) : Json::object();
        if (action == "match") {
            // The types are checked before the values are read, because reading a text as a number
            // would throw.
            if (!file.is_object() || !file.value("checksum", Json()).is_string() || !file.value("size", Json()).is_number()) {
                responder->fail(422, QStringLiteral("Checksum and size are required."));
                return;
            }
            responder->envelope(
                Json{{"matches", devservice::matchesOf(area, devservice::mailFilesTextOf(file["checksum"]),
                                                       file["size"].get<qint64>())}});
            return;
        }
        if (action == "beginUpload") {
            const QString requestId = devservice::mailFilesTextOf(body.value("requestId", Json()));
            const QString checksum = devservice::mailFilesTextOf(file.value("checksum", Json()));
            const Json sizeValue = file.value("size", Json());
            // A SHA-256 checksum has 64 hex digits, and only that length is tested here. A size
            // below 1 is refused, so an empty file cannot be uploaded this way.
            if (requestId.isEmpty() || checksum.size() != 64 || !sizeValue.is_number() || sizeValue.get<qint64>() < 1) {
                responder->fail(422, QStringLiteral("The upload is incomplete."));
                return;
            }
            const qint64 size = sizeValue.get<qint64>();
            if (size > area.storageLimit) {
                responder->fail(413, QStringLiteral("Storage is full."));
                return;
            }
            // The request id makes a repeated call harmless: it finds the upload already begun and
            // gets its present offset, so a client can go on after a broken part. The checksum,
            // size and name sent with the repeat are not taken over.
            if (!area.uploads.contains(requestId)) {
                const Json found = devservice::matchesOf(area, checksum, size);
                // The content is stored already, so no upload is made and the client can choose
                // one of the files found.
                if (!found.empty()) {
                    responder->envelope(Json{{"matches", found}});
                    return;
                }
                devservice::MailFilesArea::Upload up;
                // Numbered by the uploads known so far, "up-1", "up-2" and so on. Completed ones
                // must stay in the map, or a number would be used again.
                up.uploadId = QStringLiteral("up-%1").arg(area.uploads.size() + 1);
                up.checksum = checksum;
                up.size = size;
                up.name = devservice::mailFilesTextOf(file.value("name", Json()));
                up.type = devservice::mailFilesTextOf(file.value("type", Json()));
                up.file = QDir(service.dataDir()).filePath(QStringLiteral("mail-upload-") + up.uploadId);
                QFile::remove(up.file);
                area.uploads.insert(requestId, up);
            }
            const auto& up = area.uploads[requestId];
            // The set answers replace only what the client is told. The offset that parts are
            // checked against stays the upload's own, so a client that follows a false one gets a
            // 409.
            Json upload{{"uploadId", up.uploadId.toStdString()},
                        {"partSize", area.partSizeAnswer.value_or(Json(area.partSize))},
                        {"offset", area.offsetAnswer.value_or(Json(up.offset))}};
            responder->envelope(Json{{"matches", nullptr}, {"upload", upload}});
            return;
        }
        if (action == "completeUpload") {
            const QString uploadId = devservice::mailFilesTextOf(body.value("uploadId", Json()));
            // Uploads are stored by request id, while the client names the upload id here, so all
            // of them are looked through.
            for (auto it = area.uploads.begin(); it != area.uploads.end(); ++it) {
                auto& up = it.value();
                if (up.uploadId != uploadId)
                    continue;
                // Every byte has to be there: with 2000 of 3000 stored the reply is 409, and the
                // client can send the rest and ask again.
                if (up.offset != up.size) {
                    responder->fail(409, QStringLiteral("The upload is not complete."));
                    return;
                }
                // Asking again after success skips this block and gets the same file id, so the
                // file is listed only once.
                if (!up.completed) {
                    // Every piece is in: the hash ends here and its answer is kept.
                    if (!area.checkContent) {
                        up.hash.reset();
                        // With content checks off, the announced checksum is taken as the received
                        // one, which lets the comparison below pass.
                        up.received = up.checksum;
                    } else if (up.hash) {
                        // Waits for the pieces still being read. The digest can be ended only
                        // once, so the hash is dropped and the result is kept in the upload, where
                        // a repeated request finds it.
                        up.received = up.hash->finish();
                        up.hash.reset();
                    } else if (up.pieces.isEmpty()) {
                        up.received = QString::fromLatin1(
                            QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex());
                    }
                    // After a mismatch the upload stays uncompleted with all its bytes in place.
                    // No further part fits and asking again gives the same 422, so the client has
                    // to begin anew under another request id.
                    if (up.received != up.checksum) {
                        responder->fail(422, QStringLiteral("The file does not match its checksum."));
                        return;
                    }
                    // From here on the route for parts no longer accepts this upload, so no piece
                    // can be added while the old ones are being deleted.
                    up.completed = true;
                    area.files.append(Json{{"kind", "upload"},
                                           {"id", ("file-" + up.uploadId).toStdString()},
                                           {"name", up.name.toStdString()},
                                           {"checksum", up.checksum.toStdString()},
                                           {"size", up.size}});
                    // Freeing a large upload's pages held the answer (and the next request) for
                    // 15 to 20 ms; nothing reads the pieces again.
                    QThreadPool::globalInstance()->start([pieces = std::exchange(up.pieces, {})] {
                        // The job owns the list, which was moved out of the upload, so it touches
                        // no shared state while requests go on.
                        for (const QString& piece : pieces)
                            QFile::remove(piece);
                    });
                }
                responder->envelope(Json{{"matches", nullptr},
                                         {"file", {{"kind", "upload"}, {"id", ("file-" + up.uploadId).toStdString()}}}});
                return;
            }
            responder->fail(404, QStringLiteral("Upload not found."));
            return;
        }
        if (action == "link") {
            // Kept before the file is looked up, so a request that ends in 404 is recorded as
            // well.
            area.links.append(body);
            const QString id = devservice::mailFilesTextOf(file.value("id", Json()));
            for (const auto& f : area.files)
                if (devservice::mailFilesTextOf(f["id"]) == id && f["kind"] == file.value("kind", Json())) {
                    responder->envelope(Json{
                        {"url", area.linkUrlAnswer.value_or(devservice::mailFileLinkUrl(id)).toStdString()},
                        {"name", f["name"]}});
                    return;
                }
            responder->fail(404, QStringLiteral("File not found."));
            return;
        }
        responder->fail(400, QStringLiteral("Unknown action."));
    });

    service.route("POST", base + QStringLiteral("/file-links/uploads/:upload"),
                  [&area, admitted](const Request& request, auto responder) {
                      if (!admitted(request, responder))
                          return;
                      // Removes the spooled body on every way out of this handler, refusals and
                      // drops included. When the body was renamed into a piece, nothing is left
                      // under its old path and the removal has no effect.
                      struct RemoveBody {
                          QString path;
                          ~RemoveBody() {
                              if (!path.isEmpty())
                                  QFile::remove(path);
                          }
                      } cleanup{request.bodyFile};
                      // Counts every admitted request for a part, also those that are refused or
                      // dropped below.
                      ++area.partsReceived;
                      devservice::MailFilesArea::Upload* up = nullptr;
                      for (auto& u : area.uploads)
                          if (u.uploadId == request.params.value(QStringLiteral("upload")))
                              up = &u;
                      // A completed upload is answered like an unknown one.
                      if (!up || up->completed) {
                          responder->fail(404, QStringLiteral("Upload not found."));
                          return;
                      }
                      bool ok = false;
                      const qint64 at = request.header("x-file-offset").toLongLong(&ok);
                      // Parts must follow one another without gaps: the position has to be exactly
                      // the number of bytes stored. A part sent a second time after it was stored
                      // gets 409, and so does a request without a readable position.
                      if (!ok || at != up->offset) {
                          responder->fail(409, QStringLiteral("The upload position changed."));
                          return;
                      }
                      const qint64 length = request.bodyLength;
                      // For a file of 5000 bytes with 4000 stored, a part of 1000 fits and one of
                      // 1001 is refused. An empty part is refused too, since it would never bring
                      // the upload further.
                      if (length < 1 || up->offset + length > up->size) {
                          responder->fail(422, QStringLiteral("The part does not fit the file."));
                          return;
                      }
                      // The countdown runs only while drops are left. With 2 parts before the drop
                      // and 1 drop, the first two see 2 and 1 and pass, and the third sees 0 and
                      // is dropped. The counter then stays below zero, so further drops would hit
                      // the parts that follow directly.
                      if (area.dropParts > 0 && area.partsBeforeDrop-- <= 0) {
                          --area.dropParts;
                          // Acts out a connection that breaks inside a part: the first bytes are
                          // kept and the offset moves by just that many. If 300 of 1000 are kept,
                          // the client has to go on 300 bytes further. The limit keeps the number
                          // between 0 and the length of the part.
                          const qint64 keep = std::clamp<qint64>(area.dropKeepBytes, 0, length);
                          if (keep > 0 && devservice::storePart(request, *up, keep, area.checkContent))
                              up->offset += keep;
                          responder->drop();
                          return;
                      }
                      // The offset has not moved yet, so a part that could not be stored can be
                      // sent again at the same position.
                      if (!devservice::storePart(request, *up, length, area.checkContent)) {
                          responder->fail(500, QStringLiteral("The part could not be stored."));
                          return;
                      }
                      // Moves on only after the piece is stored, so the offset always equals the
                      // bytes in the listed pieces.
                      up->offset += length;
                      responder->envelope(
                          Json{{"upload", {{"offset", area.partOffsetAnswer.value_or(up->offset)}}}});
                  });
}
