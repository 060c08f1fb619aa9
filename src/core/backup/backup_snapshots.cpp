// Snapshots of a plan, retention after a run, and restores verified byte for byte while they stream.

#include "core/api/api_client.h"
#include "core/backup/backup_content_io.h"
#include "core/backup/backup_engine.h"
#include "core/backup/backup_engine_support.h"
#include "core/backup/off_thread.h"
#include "core/async_semaphore.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace cr {

using namespace engine_detail;

namespace {

constexpr std::size_t snapshotMaxFiles = 100000;
// Files restored at the same time, and among them files above restoreLargeBytes: each of those
// holds a few MiB of buffers, so fewer of them keep the memory flat.
constexpr int restoreParallelism = 32;
constexpr int restoreLargeParallelism = 2;
// Large files whose bytes are all in and that wait for their last write and move: each holds its
// last piece.
constexpr int restoreLargeFinishing = 2;
constexpr std::int64_t restoreLargeBytes = 1024 * 1024;
// A download's pieces are hashed in batches of at least this size: each batch costs a job, and with
// batches of the transport's 256 KiB pieces those jobs held a verified restore of one 1 GiB file at
// about half a one-core hash pass.
constexpr qsizetype restoreBatchBytes = 1024 * 1024;
// Batches hashed or waiting for the hash of one download at a time.
constexpr int restoreHashDepth = 4;
// The last piece of a file up to this size is hashed on the spot (well under a millisecond).
constexpr qsizetype inlineHashBytes = 64 * 1024;

QCoro::AsyncGenerator<QByteArray> noChunks() {
    co_return;
}

// Passes a stream on and fails at its next piece, or at its end, once *stop is set: a file of a
// restore that stopped is then never moved into place. ended runs once the whole stream came in
// and passed its checks.
QCoro::AsyncGenerator<QByteArray> stoppable(QCoro::AsyncGenerator<QByteArray> pieces,
                                            std::shared_ptr<const bool> stop, std::function<void()> ended) {
    {
        // Dropped once it ended: its download's buffers go before the file is closed and moved.
        auto source = std::move(pieces);
        QCORO_FOREACH(const QByteArray& piece, source) {
            if (*stop)
                refuseApi(backup_text::scopeLost);
            QByteArray passed = piece;
            co_yield passed;
        }
    }
    if (*stop)
        refuseApi(backup_text::scopeLost);
    if (ended)
        ended();
}

std::optional<QDateTime> dateOf(const OrderedJson& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const QDateTime at =
        QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at;
}

bool matchesObject(const OrderedJson& object, const QByteArray& bytes) {
    if (!object.is_object() || !object.contains("sizeBytes"))
        return false;
    const auto size = integerOf(object["sizeBytes"]);
    return size && *size == bytes.size() && text(object, "checksumSha256") == sha256Hex(bytes);
}

// Decodes a manifest; none when the bytes are not strict UTF-8 JSON.
std::optional<OrderedJson> decodeManifest(const QByteArray& bytes) {
    try {
        return OrderedJson::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const OrderedJson::exception&) {
        return std::nullopt;
    }
}

bool ownedBy(const OrderedJson& manifest, const BackupPlan& plan) {
    if (!manifest.is_object() || !manifest.contains("version"))
        return false;
    const auto version = integerOf(manifest["version"]);
    const auto is = [&](const char* key, const QString& expected) {
        const auto it = manifest.find(key);
        return it != manifest.end() && it->is_string() &&
               QString::fromStdString(it->get<std::string>()) == expected;
    };
    return version && *version == 1 && is("planId", plan.id) && is("userId", plan.userId) &&
           is("workspace", plan.workspace);
}

} // namespace

QCoro::Task<QList<OrderedJson>> BackupEngine::snapshots(BackupPlan plan) {
    assertScope(plan);
    auto call =
        api_->request(QStringLiteral("GET"),
                      spacePath(plan.spaceId, QStringLiteral("/device-backups?planId=") + encoded(plan.id)));
    const ApiReply reply = co_await call;
    if (!reply.data.is_array())
        throw std::runtime_error("The list of device backups is not a list.");
    QList<OrderedJson> out;
    for (const OrderedJson& record : reply.data) {
        if (!record.is_object())
            throw std::runtime_error("The list of device backups holds a value that is not an object.");
        const auto backup = record.find("backup");
        if (backup == record.end() || !backup->is_object() || text(*backup, "planId") != plan.id)
            continue;
        OrderedJson copy = record;
        copy["id"] = record.contains("objectId") ? record["objectId"] : OrderedJson(nullptr);
        out.append(std::move(copy));
    }
    co_return out;
}

QCoro::AsyncGenerator<QByteArray> BackupEngine::verifiedContent(BackupPlan plan, QString path,
                                                                std::int64_t size, QString sha256) {
    auto pieces = api_->downloadStream(path);
    auto hash = std::make_shared<Sha256>();
    std::int64_t total = 0;
    // Pieces pass on to the writer as they come; they are hashed in batches, one after another on
    // a thread of their own, while the next ones arrive and are written: neither the download nor
    // the writer waits for the hash, and no piece is copied into a batch.
    QList<QByteArray> batch;
    qsizetype batchBytes = 0;
    std::optional<SerialJobs> hashing;
    QCORO_FOREACH(const QByteArray& piece, pieces) {
        assertScope(plan);
        total += piece.size();
        if (total > size)
            refuseApi(backup_text::sizeVerification);
        batch.append(piece);
        batchBytes += piece.size();
        if (batchBytes >= restoreBatchBytes) {
            if (!hashing)
                hashing.emplace(restoreHashDepth);
            auto job = [hash, parts = std::exchange(batch, {})] {
                for (const QByteArray& part : parts)
                    hash->add(part);
            };
            batchBytes = 0;
            co_await hashing->add(std::move(job));
        }
        QByteArray out = piece;
        co_yield out;
    }
    if (hashing)
        co_await hashing->drain();
    // A small rest hashes faster here than the hop to the pool and back would take.
    if (batchBytes <= inlineHashBytes) {
        for (const QByteArray& part : batch)
            hash->add(part);
    } else {
        auto job = [hash, parts = std::move(batch)] {
            for (const QByteArray& part : parts)
                hash->add(part);
        };
        co_await offThread(std::move(job));
    }
    // The writer moves the file into place only after this stream ended without a failure.
    if (total != size || hash->hex() != sha256)
        refuseApi(backup_text::checksumVerification);
}

QCoro::Task<void> BackupEngine::restore(BackupPlan plan, OrderedJson snapshot, QString destination,
                                        std::function<void(BackupProgress)> progress) {
    std::exception_ptr error;
    try {
        assertScope(plan);
        const QString snapshotId = text(snapshot, "objectId");
        QString versionId;
        if (snapshot.is_object() && snapshot.contains("versionId") && snapshot["versionId"].is_string())
            versionId = text(snapshot, "versionId");
        const QString manifestPath =
            versionId.isEmpty()
                ? spacePath(plan.spaceId,
                            QStringLiteral("/objects/") + encoded(snapshotId) + QStringLiteral("/download"))
                : spacePath(plan.spaceId, QStringLiteral("/device-backups?versionId=") + encoded(versionId));
        auto fetching = api_->download(manifestPath);
        const QByteArray bytes = co_await fetching;
        if (!matchesObject(snapshot, bytes))
            refuseApi(backup_text::integrity);
        const std::optional<OrderedJson> manifest = decodeManifest(bytes);
        if (!manifest || !ownedBy(*manifest, plan))
            refuseApi(backup_text::otherPlan);
        const auto files = manifest->find("files");
        if (files == manifest->end() || !files->is_array() || files->size() > snapshotMaxFiles)
            refuseApi(backup_text::invalidFileList);

        struct Record {
            QString path;
            std::int64_t size = 0;
            QString objectId;
            QString sha256;
        };
        QList<Record> records;
        records.reserve(qsizetype(files->size()));
        QSet<QString> seen;
        for (const OrderedJson& file : *files) {
            if (!file.is_object() || !file.contains("path") || !file["path"].is_string() ||
                !file.contains("size"))
                refuseApi(backup_text::invalidFileRecord);
            const auto size = integerOf(file["size"]);
            if (!size || *size < 0)
                refuseApi(backup_text::invalidFileRecord);
            Record r;
            r.path = text(file, "path");
            r.size = *size;
            r.objectId = text(file, "objectId");
            r.sha256 = text(file, "sha256");
            if (r.size != 0 && !objectIdPattern().match(r.objectId).hasMatch())
                refuseApi(backup_text::invalidFileRecord);
            if (!hashPattern().match(r.sha256).hasMatch())
                refuseApi(backup_text::invalidFileRecord);
            validateRestorePath(r.path);
            const QString folded = r.path.toLower();
            if (seen.contains(folded))
                refuseApi(backup_text::duplicatePath);
            seen.insert(folded);
            records.append(std::move(r));
        }

        const std::int64_t total = records.size();
        if (progress)
            progress({0, total});

        // Several files are restored at a time, taken in manifest order. The first failure in
        // manifest order is the restore's: files before it still finish, files after it stop (the
        // writer removes their partial files) and no new file starts.
        struct Pool {
            std::int64_t done = 0;
            qsizetype next = 0;
            qsizetype failedAt = -1;
            std::exception_ptr failure;
            QHash<qsizetype, std::shared_ptr<bool>> active; // index -> stop flag
        };
        auto pool = std::make_shared<Pool>();
        AsyncSemaphore large(restoreLargeParallelism);
        AsyncSemaphore largeOrFinishing(restoreLargeParallelism + restoreLargeFinishing);
        const auto fail = [pool](qsizetype index, std::exception_ptr e) {
            if (pool->failedAt >= 0 && pool->failedAt < index)
                return;
            pool->failedAt = index;
            pool->failure = e;
            for (auto it = pool->active.cbegin(); it != pool->active.cend(); ++it)
                if (it.key() > index)
                    *it.value() = true;
        };
        const auto stopped = [pool](qsizetype index) { return pool->failedAt >= 0 && index > pool->failedAt; };
        auto worker = [&]() -> QCoro::Task<void> {
            while (pool->failedAt < 0 && pool->next < records.size()) {
                const qsizetype index = pool->next++;
                const Record& r = records[index];
                const bool isLarge = r.size > restoreLargeBytes;
                if (isLarge) {
                    co_await largeOrFinishing.acquire();
                    co_await large.acquire();
                }
                // A large file's place goes to the next one once its bytes are all in: its last
                // write and move hold no download buffers, and the next download runs beside it.
                auto holding = std::make_shared<bool>(isLarge);
                const auto letGo = [&large, holding] {
                    if (std::exchange(*holding, false))
                        large.release();
                };
                auto stop = std::make_shared<bool>(stopped(index));
                pool->active.insert(index, stop);
                try {
                    if (*stop)
                        refuseApi(backup_text::scopeLost);
                    assertScope(plan);
                    if (r.size == 0) {
                        if (r.sha256 != emptySha256())
                            refuseApi(backup_text::invalidEmptyChecksum);
                        auto writing = BackupFiles::write(destination, r.path, noChunks(), true);
                        co_await writing;
                    } else {
                        const QString contentPath =
                            versionId.isEmpty()
                                ? spacePath(plan.spaceId, QStringLiteral("/objects/") + encoded(r.objectId) +
                                                              QStringLiteral("/download"))
                                : spacePath(plan.spaceId, QStringLiteral("/device-backups?versionId=") +
                                                              encoded(versionId) + QStringLiteral("&objectId=") +
                                                              encoded(r.objectId));
                        // A small file is fetched first and then checked, written and moved in
                        // one step (the destination is one the restore may fill).
                        auto writing = BackupFiles::write(
                            destination, r.path,
                            stoppable(verifiedContent(plan, contentPath, r.size, r.sha256), stop, letGo),
                            r.size <= BackupFiles::smallStreamBytes());
                        co_await writing;
                    }
                    pool->active.remove(index);
                    ++pool->done;
                    if (progress)
                        progress({pool->done, total});
                } catch (...) {
                    pool->active.remove(index);
                    fail(index, std::current_exception());
                }
                letGo();
                if (isLarge)
                    largeOrFinishing.release();
            }
        };
        std::vector<QCoro::Task<void>> workers;
        const int count = int(std::min<qsizetype>(restoreParallelism, std::max<qsizetype>(1, records.size())));
        for (int i = 0; i < count; ++i)
            workers.push_back(worker());
        for (auto& w : workers)
            co_await w;
        if (pool->failure)
            std::rethrow_exception(pool->failure);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        rethrowForCaller(error);
}

QList<OrderedJson> BackupEngine::recordsForRetention(const OrderedJson& data) {
    if (!data.is_array())
        refuseApi(backup_text::invalidInventory);
    QList<OrderedJson> out;
    for (const OrderedJson& object : data)
        if (object.is_object())
            out.append(object);
    return out;
}

QCoro::Task<void> BackupEngine::pruneSnapshots(BackupPlan plan, QString latestId) {
    std::exception_ptr error;
    try {
        assertScope(plan);
        if (plan.keepSnapshots < 1 || plan.keepSnapshots > 1000)
            co_return;
        auto call = api_->request(QStringLiteral("GET"), spacePath(plan.spaceId, QStringLiteral("/objects")));
        const ApiReply inventory = co_await call;
        const QList<OrderedJson> objects = recordsForRetention(inventory.data);

        const QString prefix = QStringLiteral(".corvanedeploy-backups/") + plan.userId + QLatin1Char('/') +
                               plan.id + QLatin1Char('/');
        const QString snapshotPrefix = prefix + QStringLiteral("snapshots/");
        const QString contentPrefix = prefix + QStringLiteral("content/");
        struct Snapshot {
            OrderedJson object;
            QString id;
            QDateTime createdAt;
        };
        QList<Snapshot> snapshots;
        QList<OrderedJson> content;
        QHash<QString, OrderedJson> contentById;
        for (const OrderedJson& object : objects) {
            const QString path = text(object, "objectPath");
            if (path.startsWith(snapshotPrefix)) {
                snapshots.append({object, text(object, "id"), {}});
            } else if (path.startsWith(contentPrefix)) {
                content.append(object);
                contentById.insert(text(object, "id"), object);
            }
        }
        for (Snapshot& s : snapshots) {
            const auto at = dateOf(s.object, "createdAt");
            if (!at)
                refuseApi(backup_text::retentionDates);
            s.createdAt = *at;
        }
        const auto latest = std::find_if(snapshots.begin(), snapshots.end(),
                                         [&](const Snapshot& s) { return s.id == latestId; });
        if (latest == snapshots.end())
            refuseApi(backup_text::retentionLatestMissing);
        std::iter_swap(snapshots.begin(), latest);
        std::stable_sort(snapshots.begin() + 1, snapshots.end(),
                         [](const Snapshot& a, const Snapshot& b) { return a.createdAt > b.createdAt; });
        const qsizetype keep = std::min<qsizetype>(qsizetype(plan.keepSnapshots), snapshots.size());

        QSet<QString> referenced;
        for (qsizetype i = 0; i < keep; ++i) {
            const Snapshot& s = snapshots[i];
            if (!inScope(plan.server, plan.userId))
                refuseApi(backup_text::scopeLost);
            auto fetching = api_->download(spacePath(
                plan.spaceId, QStringLiteral("/objects/") + encoded(s.id) + QStringLiteral("/download")));
            const QByteArray bytes = co_await fetching;
            if (!matchesObject(s.object, bytes))
                refuseApi(backup_text::retentionIntegrity);
            const std::optional<OrderedJson> manifest = decodeManifest(bytes);
            if (!manifest || !ownedBy(*manifest, plan))
                refuseApi(backup_text::retentionOwnership);
            const auto files = manifest->find("files");
            if (files == manifest->end() || !files->is_array() || files->size() > snapshotMaxFiles)
                refuseApi(backup_text::retentionOwnership);
            for (const OrderedJson& file : *files) {
                if (!file.is_object() || !file.contains("path") || !file["path"].is_string() ||
                    !file.contains("size"))
                    refuseApi(backup_text::retentionRecord);
                const auto size = integerOf(file["size"]);
                const QString sha = text(file, "sha256");
                if (!size || *size < 0 || !hashPattern().match(sha).hasMatch())
                    refuseApi(backup_text::retentionRecord);
                validateRestorePath(text(file, "path"));
                const bool noObject = !file.contains("objectId") || file["objectId"].is_null();
                if (noObject && *size == 0)
                    continue;
                const QString objectId = text(file, "objectId");
                const auto it = contentById.constFind(objectId);
                if (objectId.isEmpty() || it == contentById.constEnd() ||
                    text(*it, "checksumSha256") != sha ||
                    integerOf(it->value("sizeBytes", OrderedJson())) != size)
                    refuseApi(backup_text::retentionUnavailable);
                referenced.insert(objectId);
            }
        }

        const QDateTime cutoff =
            QDateTime::fromMSecsSinceEpoch(now(), QTimeZone::utc()).addMSecs(-7LL * 24 * 60 * 60 * 1000);
        QStringList doomed;
        for (qsizetype i = keep; i < snapshots.size(); ++i)
            doomed.append(snapshots[i].id);
        for (const OrderedJson& object : content) {
            const QString id = text(object, "id");
            if (referenced.contains(id))
                continue;
            const auto at = dateOf(object, "createdAt");
            if (at && *at < cutoff)
                doomed.append(id);
        }
        for (const QString& id : doomed) {
            if (!inScope(plan.server, plan.userId))
                refuseApi(backup_text::scopeLost);
            auto deleting = api_->request(QStringLiteral("DELETE"),
                                          spacePath(plan.spaceId, QStringLiteral("/objects/") + encoded(id)));
            co_await deleting;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        rethrowForCaller(error);
}

} // namespace cr
