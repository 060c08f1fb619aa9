/*
 * Keeps file objects of storage spaces, with their versions, in memory and their bytes on disk,
 * and answers the HTTP routes that upload, list, download, move, recycle and share them. A request
 * passes the bearer check, then finds its space and object through StorageState, and new content
 * goes through storeVersion, which writes one file per version under the data folder. Lookups use
 * three indexes per space (id, path, version id) that only hint at list positions, so code that
 * changes the list must keep them up to date, invalidate them or leave a change that coversList
 * notices. Downloads run through streamFile, which can spoil the body on request. Uploads and
 * backup registrations can be parked by a hold and run later by releaseHeld.
 */
#include "area_storage.h"
#include "service_journal.h"

#include "area_auth.h"
#include "area_backup_devices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace devservice {

namespace {

// Ids double as file names in the objects folder, hence the form without braces.
QString uuid() {
    return serviceUuid().toString(QUuid::WithoutBraces);
}

std::string storageUtf8(const QString& text) {
    return text.toStdString();
}

// Gives lower-case hex, so the 32 digest bytes become 64 characters. Empty input is fine and
// yields the digest of zero bytes, which the folder route relies on.
QString sha256Of(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// Reads a field leniently: a string comes back as it is and a number as its JSON text (12 gives
// "12"). A missing key, another type, or a value that is no object, such as JSON that failed to
// parse, gives an empty string, so callers test for empty and cannot tell these cases apart.
QString storageTextOf(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number())
        return QString::fromStdString(it->dump());
    return {};
}

// 256 KiB: the most that is read from disk at a time, and also the largest object that streamFile
// answers in one piece.
constexpr qint64 storageStreamPiece = 256 * 1024;

// Streams a file in pieces, waiting for the connection to drain between them, with an optional
// spoiled byte.
void streamFile(const std::shared_ptr<Responder>& responder, const QString& path, qint64 size,
                StorageState::DownloadFault fault) {
    // A small object goes out whole, in one answer (a restore of many small files asks for one
    // after another).
    if (fault == StorageState::DownloadFault::None && size >= 0 && size <= storageStreamPiece) {
        // EVP-free plain system calls: O_CLOEXEC keeps the descriptor from leaking into child
        // processes, and a missing file is reported before any header has gone out.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            responder->fail(500, QStringLiteral("Object content is missing."));
            return;
        }
        // The buffer starts with undefined bytes. It is sent only when got reaches size, so none
        // of them can leave the process.
        QByteArray bytes(size, Qt::Uninitialized);
        qint64 got = 0;
        // A read may return fewer bytes than asked for, so it goes on from got. An interrupted
        // call is repeated, while an error or the end of the file leaves the loop.
        while (got < size) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        ::close(fd);
        if (got == size) {
            responder->send(200, "application/octet-stream", bytes);
            return;
        }
        // Shorter than its record: answered as before, by the streamed road.
    }
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        responder->fail(500, QStringLiteral("Object content is missing."));
        return;
    }
    // The length announced to the client. With a 10-byte object it is 11 for ExtraByte and 9 for
    // MissingByte, so the answer is well formed as HTTP and only a check against the record's size
    // or checksum reveals the fault. An empty object stays at 0 for MissingByte.
    qint64 length = size;
    if (fault == StorageState::DownloadFault::ExtraByte)
        length = size + 1;
    else if (fault == StorageState::DownloadFault::MissingByte)
        length = std::max<qint64>(0, size - 1);
    responder->begin(200, {{"Content-Type", "application/octet-stream"}}, length);
    // Announces the full length but writes only half of it, at least one byte being asked for, and
    // cuts the connection once that has drained. For 10 bytes the client gets 5 and then loses the
    // connection.
    if (fault == StorageState::DownloadFault::DropMidBody) {
        responder->write(file->read(std::max<qint64>(1, size / 2)));
        responder->whenDrained(0, [responder] { responder->drop(); });
        return;
    }
    // The count is shared because the steps run in separate callbacks, after this function has
    // returned.
    auto sent = std::make_shared<qint64>(0);
    // The function holds a shared pointer to itself so that it survives between callbacks. That is
    // a reference cycle: setting *step to null on each way out is what frees the file and the
    // responder.
    auto step = std::make_shared<std::function<void()>>();
    *step = [responder, file, length, size, fault, sent, step] {
        if (!responder->connected()) {
            *step = nullptr;
            return;
        }
        // Up to 8 pieces, 2 MiB, go out per turn before control returns to the event loop, so a
        // big download does not load the whole file into memory.
        for (int burst = 0; burst < 8 && *sent < length; ++burst) {
            // Reads against the real size, not the announced length; the faults below then adjust
            // the piece. XOR with a non-zero value is certain to change the byte, and only the
            // first piece is touched.
            QByteArray piece = file->read(std::min(storageStreamPiece, std::max<qint64>(0, size - *sent)));
            if (fault == StorageState::DownloadFault::WrongByte && *sent == 0 && !piece.isEmpty())
                piece[piece.size() / 2] = char(piece[piece.size() / 2] ^ 0x5a);
            if (*sent + piece.size() > length)
                piece.truncate(length - *sent);
            // Applies to the piece that reaches the real end. With size 10 and length 11, the 10
            // bytes read get one '!' and sent becomes 11. For MissingByte the truncation above
            // cuts the same 10 bytes to 9.
            if (fault == StorageState::DownloadFault::ExtraByte && *sent + piece.size() == size)
                piece.append('!');
            if (piece.isEmpty())
                break;
            *sent += piece.size();
            responder->write(piece);
        }
        if (*sent >= length) {
            responder->end();
            *step = nullptr;
            return;
        }
        // The callback tests *step first because a finished or disconnected transfer has cleared
        // it, and calling an empty std::function would throw.
        responder->whenDrained(4 * storageStreamPiece, [step] {
            if (*step)
                (*step)();
        });
    };
    (*step)();
}

} // namespace

// Folder paths end in "/", which is dropped first, as the last section would otherwise be empty:
// "docs/old/" gives "old" and "docs/a.txt" gives "a.txt".
QString StoredObject::displayName() const {
    QString path = objectPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

// Size, checksum and version id describe the current version, so an object needs at least one
// version before it is turned into JSON. Folders meet this with an empty one.
Json StoredObject::toJson() const {
    Json out = Json::object();
    out["id"] = storageUtf8(id);
    out["objectPath"] = storageUtf8(objectPath);
    out["displayName"] = storageUtf8(displayName());
    out["isFolder"] = isFolder;
    out["sizeBytes"] = current().size;
    out["versionCount"] = versions.size();
    out["checksumSha256"] = storageUtf8(current().sha256);
    out["versionId"] = storageUtf8(current().versionId);
    out["createdAt"] = storageUtf8(createdAt);
    return out;
}

// Creates an unknown space on first use, so the routes have no "no such space" answer: a new id
// simply behaves as an empty space. The pool capacity it starts with is 100 GiB (100 * 1024^3).
StorageSpace& StorageState::space(const QString& spaceId) {
    auto it = spaces.find(spaceId);
    if (it == spaces.end()) {
        StorageSpace made;
        made.billing = Json::object();
        made.billing["lifetimePool"] = Json::object({{"capacityBytes", 107374182400LL}});
        made.billing["allocations"] = Json::array();
        it = spaces.insert(spaceId, made);
    }
    return *it;
}

namespace {

// The position of the object under key, through the index. A hint that no longer fits means the
// list was changed behind the index (tests change it directly): it is built anew and asked again.
// A key the complete index does not hold is not in the list, unless scanOnMiss asks for a search
// all the same (for lookups whose miss is an error, so it costs nothing in normal use).
bool coversList(const ObjectIndex& index, const QList<StoredObject>& objects) {
    // Comparing the length and the last id is cheap but no proof. Appending and removing are
    // noticed, whereas a changed path or an added version keeps both values the same, so code that
    // makes such a change has to update or invalidate the index itself.
    return index.covers == objects.size() && (objects.isEmpty() || objects.last().id == index.lastId);
}

// keysOf feeds the keys of one object to a callback, which lets the same search serve ids, paths
// and version ids. The result is a position in objects, or -1, and holds only until the list
// changes.
template <class KeysOf>
qsizetype positionOf(const QList<StoredObject>& objects, ObjectIndex& index, const QString& key,
                     KeysOf keysOf, bool scanOnMiss) {
    // Asks the object itself whether it still has the key, after a range check, since a remembered
    // position may be stale or past the end.
    const auto fits = [&](qsizetype i) {
        bool hit = false;
        if (i >= 0 && i < objects.size())
            keysOf(objects[i], [&](const QString& k) { hit = hit || k == key; });
        return hit;
    };
    // The first round trusts the index if it seems to cover the list. If the hint turns out wrong,
    // the index is dropped and the second round rebuilds it. Example: "a" is remembered at 0, but
    // that object's path was changed to "b"; asking for "a" rebuilds the index, finds no such key
    // and ends with -1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!coversList(index, objects)) {
            index.at.clear();
            index.at.reserve(objects.size());
            // Inserting in list order lets a later object overwrite an earlier one with the same
            // key, so the index answers for the last of them. storeVersion counts on this for
            // paths.
            for (qsizetype i = 0; i < objects.size(); ++i)
                keysOf(objects[i], [&](const QString& k) { index.at.insert(k, i); });
            index.covers = objects.size();
            index.lastId = objects.isEmpty() ? QString() : objects.last().id;
        }
        const auto it = index.at.constFind(key);
        if (it == index.at.constEnd())
            break;
        if (fits(*it))
            return *it;
        index.invalidate();
    }
    // Catches a key that was changed directly in the list while length and last id stayed the
    // same: the index has no entry for it, so no wrong hint gives the change away. The scan
    // returns the first match, unlike the index.
    if (scanOnMiss)
        for (qsizetype i = 0; i < objects.size(); ++i)
            if (fits(i)) {
                // The object exists although the index missed it, so the index is out of date and
                // must be rebuilt by the next lookup.
                index.invalidate();
                return i;
            }
    return -1;
}

void idKeys(const StoredObject& o, const std::function<void(const QString&)>& add) {
    add(o.id);
}
void pathKeys(const StoredObject& o, const std::function<void(const QString&)>& add) {
    add(o.objectPath);
}
// An object adds one key per version, all leading to the same position; the caller then picks the
// version out of the object.
void versionKeys(const StoredObject& o, const std::function<void(const QString&)>& add) {
    for (const StoredVersion& v : o.versions)
        add(v.versionId);
}

// Keeps a complete index complete when an object was appended or got a new version.
// Keeps a complete index complete when an object was appended (the list held `before` as its
// last id until then).
template <class KeysOf>
void noteAppended(const QList<StoredObject>& objects, ObjectIndex& index, const QString& before,
                  KeysOf keysOf) {
    // Only an index that was complete just before the append may be extended. Any other is left
    // alone, because raising covers would pass it off as complete; the next lookup rebuilds it.
    // For 6 objects it must cover 5 and hold the former last id.
    if (index.covers != objects.size() - 1 || index.lastId != before)
        return;
    const qsizetype position = objects.size() - 1;
    keysOf(objects[position], [&](const QString& k) { index.at.insert(k, position); });
    index.covers = objects.size();
    index.lastId = objects[position].id;
}

} // namespace

// The pointer leads into the space's list, so it must not be kept across an append or a removal.
// Recycled objects are found as well; callers that must refuse them check the flag themselves.
StoredObject* StorageState::object(const QString& spaceId, const QString& id) {
    StorageSpace& s = space(spaceId);
    const qsizetype i = positionOf(s.objects, s.byId, id, idKeys, true);
    return i < 0 ? nullptr : &s.objects[i];
}

// Several objects can share a path when some are recycled, and the index then gives the last one.
// Check recycled if only a live object will do.
StoredObject* StorageState::objectAt(const QString& spaceId, const QString& objectPath) {
    StorageSpace& s = space(spaceId);
    const qsizetype i = positionOf(s.objects, s.byPath, objectPath, pathKeys, true);
    return i < 0 ? nullptr : &s.objects[i];
}

// Sets *version only when it finds something, and leaves it untouched when it returns null. Both
// pointers lead into the stored lists and end with the next change to them.
StoredObject* StorageState::objectOfVersion(const QString& spaceId, const QString& versionId,
                                            const StoredVersion** version) {
    StorageSpace& s = space(spaceId);
    const qsizetype i = positionOf(s.objects, s.byVersion, versionId, versionKeys, true);
    if (i < 0)
        return nullptr;
    for (const StoredVersion& v : s.objects[i].versions)
        if (v.versionId == versionId)
            *version = &v;
    return &s.objects[i];
}

// Formatting a date costs far more than reading the clock, so the text is kept and reused for
// calls within the same millisecond. The offset lets the service's clock be shifted without
// touching the system's.
QString StorageState::now() const {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() + clockOffsetMs;
    if (ms != nowMs) {
        nowMs = ms;
        nowText = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
    }
    return nowText;
}

namespace {

// Takes a stored body file (or writes the bytes) as a new version of the object at objectPath.
Json storeVersion(StorageState& state, const QString& spaceId, const QString& objectPath,
                  const QString& bodyFile, const QByteArray& bytes, qint64 size, const QString& sha256) {
    // The folder is worked out and created once, then again only if dataDir has changed, which
    // saves a file system call per upload.
    if (state.objectsDir.isEmpty() || state.objectsDirOf != state.dataDir) {
        state.objectsDir = QDir(state.dataDir).filePath(QStringLiteral("objects"));
        state.objectsDirOf = state.dataDir;
        QDir().mkpath(state.objectsDir);
    }
    const QString& dir = state.objectsDir;
    StoredVersion version;
    // The version id is also the file name. Each version thus has a file of its own, and the
    // object's path, which comes from the client, plays no part in naming it.
    version.versionId = uuid();
    version.file = dir + QLatin1Char('/') + version.versionId;
    version.size = size;
    version.sha256 = sha256;
    version.createdAt = state.now();
    // A named body file is moved into place instead of copied, so the caller no longer owns it
    // afterwards. An empty name means that the content is in bytes.
    const auto keep = [&] {
        if (!bodyFile.isEmpty())
            return QFile::rename(bodyFile, version.file);
        // Straight to the system: QFile's checks around an open and a close cost more than the
        // write of a small object.
        const int fd = ::open(QFile::encodeName(version.file).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool written = true;
        // A write may take only part of the data, so it goes on from done. With no bytes the loop
        // is skipped and an empty file remains, as for folders.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            done += n;
        }
        // The close comes first in the condition so that it also runs after a failed write; the
        // other way round, the descriptor would leak. A failing close counts as a failed write.
        return ::close(fd) == 0 && written;
    };
    // The folder may have gone since it was made (a test clears the service's files).
    if (!keep()) {
        // O_TRUNC makes this second attempt start from an empty file, whatever the first one left
        // behind.
        QDir().mkpath(dir);
        keep();
    }
    StorageSpace& space = state.space(spaceId);
    auto& objects = space.objects;
    // The live object at that path: the index answers for the last object with that path, which
    // is the live one unless it was recycled (then the list is searched, as it may hold both).
    qsizetype at = positionOf(objects, space.byPath, objectPath, pathKeys, false);
    // Example: object 1 at a path is recycled, object 3 is uploaded there, then 3 is recycled and
    // 1 restored. The index answers 3, which is recycled, and the search finds 1. If no live
    // object is left, at stays -1 and a new object is made, leaving the recycled ones as they are.
    if (at >= 0 && objects[at].recycled) {
        at = -1;
        for (qsizetype i = 0; i < objects.size(); ++i)
            if (objects[i].objectPath == objectPath && !objects[i].recycled)
                at = i;
    }
    if (at < 0) {
        // Must be read before the append: noteAppended compares it with the last id that the index
        // knew.
        const QString before = objects.isEmpty() ? QString() : objects.last().id;
        StoredObject fresh;
        fresh.id = uuid();
        fresh.objectPath = objectPath;
        fresh.createdAt = version.createdAt;
        fresh.versions.append(std::move(version));
        objects.append(std::move(fresh));
        at = objects.size() - 1;
        // The three indexes are filled by different lookups, so one may be complete while another
        // is not; each is judged on its own.
        noteAppended(objects, space.byId, before, idKeys);
        noteAppended(objects, space.byPath, before, pathKeys);
        noteAppended(objects, space.byVersion, before, versionKeys);
    } else {
        // A new version changes neither the list's length nor its last id, so an index that covers
        // the list would go on passing as complete without the new id. It is added here; an index
        // that does not cover the list is rebuilt anyway. The version is copied, not moved, since
        // its id is still needed.
        objects[at].versions.append(version);
        if (coversList(space.byVersion, objects))
            space.byVersion.at.insert(version.versionId, at);
    }
    return objects[at].toJson();
}

} // namespace

// Stores content without an HTTP request, with the checksum worked out here instead of taken from
// the upload. It bypasses the holds, the size limit and uploadCount.
Json StorageState::putBytes(const QString& spaceId, const QString& objectPath, const QByteArray& bytes) {
    return storeVersion(*this, spaceId, objectPath, QString(), bytes, bytes.size(), sha256Of(bytes));
}

// Finds the exact version of the manifest object, reads its file and takes the plan id and source
// root from the content, not from the caller. On failure it sets *error and returns JSON null; on
// success *error is left alone, so the caller must pass in an empty string.
Json StorageState::registerBackup(const QString& spaceId, const QString& objectId, const QString& versionId,
                                  const QString& deviceName, const QString& userId, QString* error) {
    const StoredObject* manifest = object(spaceId, objectId);
    const StoredVersion* version = nullptr;
    if (manifest)
        for (const StoredVersion& v : manifest->versions)
            if (v.versionId == versionId)
                version = &v;
    if (!version) {
        *error = QStringLiteral("Manifest not found.");
        return nullptr;
    }
    QFile file(version->file);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Manifest not readable.");
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off: content that is no JSON gives a discarded value,
    // from which storageTextOf reads empty strings.
    const Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    Json backup = Json::object();
    backup["planId"] = storageUtf8(storageTextOf(parsed, "planId"));
    backup["deviceName"] = storageUtf8(deviceName);
    backup["sourceRoot"] = storageUtf8(storageTextOf(parsed, "sourceRoot"));
    backup["format"] = "native_manifest_v1";
    backup["registeredBy"] = storageUtf8(userId);
    Json record = Json::object();
    record["objectId"] = storageUtf8(objectId);
    record["versionId"] = storageUtf8(versionId);
    record["checksumSha256"] = storageUtf8(version->sha256);
    record["sizeBytes"] = version->size;
    record["createdAt"] = storageUtf8(now());
    record["backup"] = backup;
    auto& backups = space(spaceId).backups;
    // A record is identified by object id and version id together. A repeat replaces the record
    // where it stands, with a new time and device name, so a client that retries does not produce
    // duplicates.
    for (Json& existing : backups)
        if (storageTextOf(existing, "objectId") == objectId &&
            storageTextOf(existing, "versionId") == versionId) {
            existing = record; // registered again: one record per manifest version
            return record;
        }
    backups.append(record);
    return record;
}

// Runs the parked handlers in the order of their arrival. The list is moved out first, so a
// request that is parked while they run lands in the fresh list and does not disturb this loop.
void StorageState::releaseHeld() {
    const auto waiting = std::move(heldRequests);
    heldRequests.clear();
    for (const auto& go : waiting)
        go();
}

// Takes the service's data folder only if none is set, so a folder chosen beforehand stays in
// force.
StorageState& storageState(DevService& service) {
    StorageState& state = service.state<StorageState>("storage");
    if (state.dataDir.isEmpty())
        state.dataDir = service.dataDir();
    return state;
}

// Registers the routes. The handlers outlive this function, so they capture their helpers by value
// and the service by pointer, which means the service has to outlive its routes. The state is
// looked up anew per request.
DEVSERVICE_AREA(storageArea) {
    DevService* svc = &service;
    const auto state = [svc]() -> StorageState& { return storageState(*svc); };
    // Returns the user id, or answers 401 itself and returns an empty string. A caller that gets
    // an empty string must return at once, or the request would be answered twice.
    const auto userOf = [svc](const Request& request,
                              const std::shared_ptr<Responder>& responder) -> QString {
        const AuthSession* session = authState(*svc).sessionOfAccess(request.bearer());
        if (!session) {
            responder->fail(401, QStringLiteral("Access token expired."));
            return {};
        }
        return session->userId;
    };
    // Runs the handler now, or later when a hold matches the request.
    const auto maybeHeld = [state](const Request& request, std::function<void()> handle) {
        // A hold serves once: it is removed by the first request with its method and path prefix,
        // and that request's handler waits for releaseHeld. Two equal holds therefore park two
        // requests. releaseHeld calls the handler directly, so a parked request is not matched
        // against the holds again.
        auto& holds = state().holds;
        for (qsizetype i = 0; i < holds.size(); ++i)
            if (holds[i].method == request.method && request.path.startsWith(holds[i].pathPrefix)) {
                holds.removeAt(i);
                state().heldRequests.append(std::move(handle));
                return;
            }
        handle();
    };
    const QString base = QStringLiteral("/api/v1/storage/spaces/:space");

    service.route(
        "GET", base + QStringLiteral("/billing"), [state, userOf](const Request& request, auto responder) {
            if (userOf(request, responder).isEmpty())
                return;
            responder->envelope(state().space(request.params.value(QStringLiteral("space"))).billing);
        });

    service.route(
        "GET", base + QStringLiteral("/objects"), [state, userOf](const Request& request, auto responder) {
            if (userOf(request, responder).isEmpty())
                return;
            // Any other status, or none, lists the live objects.
            const bool recycled = request.queryValue(QStringLiteral("status")) == QLatin1String("recycled");
            Json list = Json::array();
            for (const StoredObject& o : state().space(request.params.value(QStringLiteral("space"))).objects)
                if (o.recycled == recycled)
                    list.push_back(o.toJson());
            responder->envelope(list);
        });

    service.route("PUT", base + QStringLiteral("/objects"),
                  [state, userOf, maybeHeld](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      const QString objectPath =
                          QString::fromUtf8(request.header("x-corvanedeploy-object-path"));
                      bool ok = false;
                      // ok is false for a missing or non-numeric header. A declared 10 with a body
                      // of 12 bytes is refused, which shows up a truncated or overlong upload
                      // before anything is stored.
                      const qint64 declared = request.header("x-corvanedeploy-upload-size").toLongLong(&ok);
                      if (objectPath.isEmpty() || !ok || declared != request.bodyLength) {
                          // The body may already lie in a file of its own. Only storeVersion takes
                          // that file over, so a refused request has to delete it here or it would
                          // stay on disk.
                          if (!request.bodyFile.isEmpty())
                              QFile::remove(request.bodyFile);
                          responder->fail(400, QStringLiteral("The upload size does not match."));
                          return;
                      }
                      // A limit of 0 means no limit. An upload of exactly the limit still passes.
                      if (state().maxUploadBytes > 0 && declared > state().maxUploadBytes) {
                          if (!request.bodyFile.isEmpty())
                              QFile::remove(request.bodyFile);
                          responder->fail(413, QStringLiteral("File too large."));
                          return;
                      }
                      const QString spaceId = request.params.value(QStringLiteral("space"));
                      // The request is captured by value because a hold may run this long after
                      // the route has returned. The checks above are done by then, and uploadCount
                      // rises only when the upload is really stored, not while it is parked.
                      maybeHeld(request, [state, request, responder, spaceId, objectPath] {
                          ++state().uploadCount;
                          const Json stored =
                              storeVersion(state(), spaceId, objectPath, request.bodyFile, request.body,
                                           request.bodyLength, QString::fromLatin1(request.bodySha256));
                          responder->envelope(stored);
                      });
                  });

    service.route("DELETE", base + QStringLiteral("/objects/:id"),
                  [state, userOf](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      // Deletes for good, with the files of all versions; the recycle bin is
                      // reached through the bulk route instead. The indexes need no call here: the
                      // shorter list no longer matches their count, so the next lookup rebuilds
                      // them.
                      auto& objects = state().space(request.params.value(QStringLiteral("space"))).objects;
                      for (qsizetype i = 0; i < objects.size(); ++i)
                          if (objects[i].id == request.params.value(QStringLiteral("id"))) {
                              for (const StoredVersion& v : objects[i].versions)
                                  QFile::remove(v.file);
                              objects.removeAt(i);
                              responder->envelope(nullptr);
                              // Must leave at once, as removeAt has shifted the list under the
                              // loop.
                              return;
                          }
                      responder->fail(404, QStringLiteral("Not found."));
                  });

    const auto sendContent = [state](const std::shared_ptr<Responder>& responder, const StoredObject& object,
                                     const StoredVersion& version) {
        StorageState& st = state();
        StorageState::DownloadFault fault = StorageState::DownloadFault::None;
        // spoilCount is the number of downloads still to be spoiled, and an empty spoilObjectId
        // matches any object. With a count of 2 the next two matching downloads fail and later
        // ones are intact. The fault is copied before the reset, or the last of them would go out
        // unspoiled.
        if (st.spoilCount > 0 && (st.spoilObjectId.isEmpty() || st.spoilObjectId == object.id)) {
            fault = st.downloadFault;
            if (--st.spoilCount == 0)
                st.downloadFault = StorageState::DownloadFault::None;
        }
        streamFile(responder, version.file, version.size, fault);
    };

    service.route("GET", base + QStringLiteral("/objects/:id/download"),
                  [state, userOf, sendContent](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      const StoredObject* o = state().object(request.params.value(QStringLiteral("space")),
                                                             request.params.value(QStringLiteral("id")));
                      if (!o) {
                          responder->fail(404, QStringLiteral("Not found."));
                          return;
                      }
                      sendContent(responder, *o, o->current());
                  });

    // The file manager's calls: versions, move and copy, folders, the recycle bin and share links.
    service.route("GET", base + QStringLiteral("/objects/:id/versions"),
                  [state, userOf](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      const StoredObject* o = state().object(request.params.value(QStringLiteral("space")),
                                                             request.params.value(QStringLiteral("id")));
                      if (!o) {
                          responder->fail(404, QStringLiteral("Not found."));
                          return;
                      }
                      Json list = Json::array();
                      // Versions are stored oldest first and listed newest first, but numbered
                      // from the oldest: three versions come out as 3, 2, 1, and a number stays
                      // the same when more are added.
                      for (qsizetype i = o->versions.size() - 1; i >= 0; --i) {
                          const StoredVersion& v = o->versions[i];
                          list.push_back({{"id", storageUtf8(v.versionId)},
                                          {"versionNumber", i + 1},
                                          {"createdAt", storageUtf8(v.createdAt)},
                                          {"sizeBytes", v.size}});
                      }
                      responder->envelope(list);
                  });

    // Looks for the version only within the object named in the path, so an id that belongs to
    // another object gives 404. It answers that itself; on null the caller just returns, and
    // *object is set only on success.
    const auto versionOf = [state](const Request& request, const std::shared_ptr<Responder>& responder,
                                   StoredObject** object) -> const StoredVersion* {
        StoredObject* o = state().object(request.params.value(QStringLiteral("space")),
                                         request.params.value(QStringLiteral("id")));
        if (o)
            for (const StoredVersion& v : o->versions)
                if (v.versionId == request.params.value(QStringLiteral("version"))) {
                    *object = o;
                    return &v;
                }
        responder->fail(404, QStringLiteral("Not found."));
        return nullptr;
    };

    service.route("GET", base + QStringLiteral("/objects/:id/versions/:version"),
                  [userOf, versionOf, sendContent](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      StoredObject* o = nullptr;
                      if (const StoredVersion* v = versionOf(request, responder, &o))
                          sendContent(responder, *o, *v);
                  });

    // Restoring a version makes a copy of it the current version.
    service.route("POST", base + QStringLiteral("/objects/:id/versions/:version"),
                  [state, userOf, versionOf](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      StoredObject* o = nullptr;
                      const StoredVersion* v = versionOf(request, responder, &o);
                      if (!v)
                          return;
                      // v points into o->versions, and the append below may move that list's
                      // storage. Everything needed from v is therefore read before it, and v must
                      // not be used after it.
                      StoredVersion copy = *v;
                      copy.versionId = uuid();
                      copy.createdAt = state().now();
                      // The copy gets its own file in the same folder. Sharing one file between
                      // versions would not do, because deleting removes the file of each version.
                      copy.file = QFileInfo(v->file).absolutePath() + QLatin1Char('/') + copy.versionId;
                      QFile::copy(v->file, copy.file);
                      o->versions.append(copy);
                      // The list's length and last id are unchanged, so the version index would
                      // still pass as complete without the new id.
                      state().space(request.params.value(QStringLiteral("space"))).byVersion.invalidate();
                      responder->envelope(o->toJson());
                  });

    service.route(
        "PATCH", base + QStringLiteral("/objects/:id/manage"),
        [state, userOf](const Request& request, auto responder) {
            if (userOf(request, responder).isEmpty())
                return;
            const QString spaceId = request.params.value(QStringLiteral("space"));
            StoredObject* o = state().object(spaceId, request.params.value(QStringLiteral("id")));
            if (!o || o->recycled) {
                responder->fail(404, QStringLiteral("Not found."));
                return;
            }
            // A body that is no JSON object leaves action and destination empty and so ends in the
            // 422 below.
            const Json body = request.json();
            const QString action = storageTextOf(body, "action");
            QString destination = storageTextOf(body, "destinationPath").trimmed();
            while (destination.startsWith(QLatin1Char('/')))
                destination.remove(0, 1);
            // Compares whole path segments: "a/../b" is refused, while "a..b" is an ordinary name.
            if ((action != QLatin1String("move") && action != QLatin1String("copy")) || destination.isEmpty() ||
                destination.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
                responder->fail(422, QStringLiteral("A destination path is required."));
                return;
            }
            // A destination ending in "/" is a folder that keeps the object's name.
            if (destination.endsWith(QLatin1Char('/')))
                destination += o->displayName();
            // Restores the rule that folder paths end in "/". Folder "old/" sent to "docs/" first
            // becomes "docs/old" and then "docs/old/"; sent to "docs" it becomes "docs/".
            if (o->isFolder)
                destination += QLatin1Char('/');
            // The object itself takes part in the comparison, so moving it to the path it already
            // has also gives 409.
            for (const StoredObject& other : state().space(spaceId).objects)
                if (other.objectPath == destination && !other.recycled) {
                    responder->fail(409, QStringLiteral("An object already exists at that path."));
                    return;
                }
            if (action == QLatin1String("move")) {
                // The old path is needed after it has been overwritten, to find what lies in the
                // folder.
                const QString from = o->objectPath;
                o->objectPath = destination;
                // There is no tree, only paths, so moving a folder means rewriting the prefix of
                // everything below it. From "a/" to "b/", "a/x" becomes "b/" + "x". The slash at
                // the end of the old path keeps "ab/x" from matching.
                if (o->isFolder)
                    for (StoredObject& inside : state().space(spaceId).objects)
                        if (&inside != o && inside.objectPath.startsWith(from))
                            inside.objectPath = destination + inside.objectPath.mid(from.size());
                // Paths changed while length and last id did not, which coversList cannot notice.
                // Positions, ids and versions are as before, so the other two indexes stay valid.
                state().space(spaceId).byPath.invalidate();
                responder->envelope(o->toJson());
                return;
            }
            StoredObject copy = *o;
            copy.id = uuid();
            copy.objectPath = destination;
            copy.createdAt = state().now();
            // Only the current version is carried over, under a new id and with a file of its own.
            // The history stays with the source, and deleting either object leaves the other's
            // content in place.
            StoredVersion version = o->current();
            version.versionId = uuid();
            version.file = QFileInfo(o->current().file).absolutePath() + QLatin1Char('/') + version.versionId;
            QFile::copy(o->current().file, version.file);
            copy.versions = {version};
            // The append may move the list, so o is not to be used after it and the answer is
            // built from the local copy. The indexes notice the new length and are rebuilt by the
            // next lookup.
            state().space(spaceId).objects.append(copy);
            responder->envelope(copy.toJson());
        });

    service.route("POST", base + QStringLiteral("/folders"), [state, userOf](const Request& request, auto responder) {
        if (userOf(request, responder).isEmpty())
            return;
        const QString spaceId = request.params.value(QStringLiteral("space"));
        // Brings the path to one form: "/a/b/" becomes "a/b". An empty segment inside, as in
        // "a//b", is refused below. Parent folders need not exist.
        QString path = storageTextOf(request.json(), "path").trimmed();
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.isEmpty() || path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            path.split(QLatin1Char('/')).contains(QString())) {
            responder->fail(422, QStringLiteral("A folder path is required."));
            return;
        }
        // The slash is part of the stored path, so a file "a" and a folder "a/" do not collide.
        path += QLatin1Char('/');
        for (const StoredObject& other : state().space(spaceId).objects)
            if (other.objectPath == path && !other.recycled) {
                responder->fail(409, QStringLiteral("That folder already exists."));
                return;
            }
        // A folder is an object with an empty version, which gives toJson a current version to
        // describe.
        storeVersion(state(), spaceId, path, QString(), QByteArray(), 0, sha256Of(QByteArray()));
        // The loop above found no live object at this path, so storeVersion must have appended a
        // new one and last() is that object. isFolder is set before the answer is built, as
        // storeVersion's own result still shows a plain file.
        StoredObject* made = &state().space(spaceId).objects.last();
        made->isFolder = true;
        responder->envelope(made->toJson());
    });

    service.route("POST", base + QStringLiteral("/bulk"), [state, userOf](const Request& request, auto responder) {
        if (userOf(request, responder).isEmpty())
            return;
        const QString spaceId = request.params.value(QStringLiteral("space"));
        const Json body = request.json();
        const QString action = storageTextOf(body, "action");
        // The order matters: body is const, and nlohmann's operator[] must not be used there with
        // a missing key, so contains comes first. A body that is no object already fails on the
        // empty action.
        if ((action != QLatin1String("recycle") && action != QLatin1String("restore")) || !body.contains("objectIds") ||
            !body["objectIds"].is_array() || body["objectIds"].empty()) {
            responder->fail(422, QStringLiteral("Choose objects and an action."));
            return;
        }
        // All ids are resolved before any flag changes, so one unknown id gives 404 and leaves
        // every object as it was. The pointers stay good because the lookups neither add nor
        // remove objects.
        QList<StoredObject*> chosen;
        for (const Json& id : body["objectIds"]) {
            StoredObject* o = id.is_string() ? state().object(spaceId, QString::fromStdString(id.get<std::string>()))
                                             : nullptr;
            if (!o) {
                responder->fail(404, QStringLiteral("Not found."));
                return;
            }
            chosen.append(o);
        }
        for (StoredObject* o : chosen)
            o->recycled = action == QLatin1String("recycle");
        // Counts the entries sent, so an id given twice counts as 2.
        responder->envelope({{"updated", chosen.size()}});
    });

    service.route("POST", base + QStringLiteral("/shares"), [state, userOf](const Request& request, auto responder) {
        if (userOf(request, responder).isEmpty())
            return;
        const QString spaceId = request.params.value(QStringLiteral("space"));
        const Json body = request.json();
        const StoredObject* o = state().object(spaceId, storageTextOf(body, "objectId"));
        if (!o || o->recycled || o->isFolder) {
            responder->fail(404, QStringLiteral("Not found."));
            return;
        }
        // The type is checked before get<double>, which throws for a value that is no number.
        if (!body.contains("expiresInHours") || !body["expiresInHours"].is_number() ||
            body["expiresInHours"].get<double>() <= 0 || body["expiresInHours"].get<double>() > 720) {
            responder->fail(422, QStringLiteral("Choose between 1 and 720 hours."));
            return;
        }
        const double hours = body["expiresInHours"].get<double>();
        // 32 hex digits: the 36 characters of the id without its 4 hyphens. It is separate from
        // the share's own id.
        const QString token = uuid().remove(QLatin1Char('-'));
        Json share = Json::object();
        share["id"] = storageUtf8(uuid());
        share["objectId"] = storageUtf8(o->id);
        share["fileName"] = storageUtf8(o->displayName());
        share["url"] = storageUtf8(QStringLiteral("https://share.corvanedeploy.test/s/") + token);
        // Fractions of an hour count: 1.5 hours become 5400 seconds.
        share["expiresAt"] =
            storageUtf8(QDateTime::currentDateTimeUtc().addSecs(qint64(hours * 3600)).toString(Qt::ISODate));
        state().space(spaceId).shares.append(share);
        responder->envelope(share);
    });

    service.route("GET", base + QStringLiteral("/device-backups"),
                  [state, userOf, sendContent](const Request& request, auto responder) {
                      if (userOf(request, responder).isEmpty())
                          return;
                      const QString spaceId = request.params.value(QStringLiteral("space"));
                      StorageSpace& space = state().space(spaceId);
                      const QString versionId = request.queryValue(QStringLiteral("versionId"));
                      const QString objectId = request.queryValue(QStringLiteral("objectId"));
                      // The query decides what this route does: without versionId it lists the
                      // records, filtered by planId if one is given; with versionId alone it sends
                      // that manifest; with objectId as well it sends that object's current
                      // content.
                      if (versionId.isEmpty()) {
                          const QString planId = request.queryValue(QStringLiteral("planId"));
                          Json list = Json::array();
                          for (const Json& record : space.backups)
                              if (planId.isEmpty() || storageTextOf(record["backup"], "planId") == planId)
                                  list.push_back(record);
                          responder->envelope(list);
                          return;
                      }
                      // The manifest of that version, or a content object it lists.
                      const StoredVersion* version = nullptr;
                      // Only the version id is known here, not its object, hence the search
                      // through the version index. The bytes sent are of exactly this version,
                      // even if the object has newer ones.
                      const StoredObject* manifest = state().objectOfVersion(spaceId, versionId, &version);
                      if (!manifest) {
                          responder->fail(404, QStringLiteral("Not found."));
                          return;
                      }
                      if (objectId.isEmpty()) {
                          sendContent(responder, *manifest, *version);
                          return;
                      }
                      const StoredObject* content = state().object(spaceId, objectId);
                      if (!content) {
                          responder->fail(404, QStringLiteral("Not found."));
                          return;
                      }
                      sendContent(responder, *content, content->current());
                  });

    service.route(
        "POST", base + QStringLiteral("/device-backups"),
        [svc, state, userOf, maybeHeld](const Request& request, auto responder) {
            const QString userId = userOf(request, responder);
            if (userId.isEmpty())
                return;
            const Json body = request.json();
            // The check for an object also covers the later contains call on this body.
            if (!body.is_object() || storageTextOf(body, "format") != QLatin1String("native_manifest_v1")) {
                responder->fail(422, QStringLiteral("Unknown manifest format."));
                return;
            }
            const QString deviceId = storageTextOf(body, "deviceId");
            // A device id is optional. Once the key is present, even with an empty value, a known
            // device must match in both id and proof, or the answer is 403.
            if (body.contains("deviceId")) {
                bool known = false;
                for (const BackupDeviceRecord& device : backupDevicesState(*svc).devices)
                    if (device.deviceId == deviceId && device.proof == storageTextOf(body, "deviceProof"))
                        known = true;
                if (!known) {
                    responder->fail(403, QStringLiteral("Unknown device."));
                    return;
                }
            }
            const QString spaceId = request.params.value(QStringLiteral("space"));
            // Everything the handler needs is captured by value, since it may run after a hold.
            // The manifest is looked up only then, so one that was stored or deleted in the
            // meantime counts as it is at that moment.
            maybeHeld(request, [state, responder, spaceId, body, userId] {
                QString error;
                const Json record = state().registerBackup(spaceId, storageTextOf(body, "objectId"),
                                                           storageTextOf(body, "versionId"),
                                                           storageTextOf(body, "deviceName"), userId, &error);
                // registerBackup reports failure through error; an unreadable manifest and an
                // unknown one both come out as 404.
                if (!error.isEmpty()) {
                    responder->fail(404, error);
                    return;
                }
                responder->envelope(record);
            });
        });
}

} // namespace devservice
