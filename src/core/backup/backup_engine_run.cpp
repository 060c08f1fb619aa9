// The backup run of the engine: scan, hash, upload missing content, store and register the manifest.

#include "core/api/api_client.h"
#include "core/backup/backup_content_io.h"
#include "core/backup/backup_engine.h"
#include "core/backup/backup_engine_support.h"
#include "core/backup/off_thread.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <deque>

namespace cr {

using namespace engine_detail;

namespace {

// guardedRun tests the count before it appends an entry, so a source of exactly 100000 files
// passes and the next file refuses the run before anything is hashed.
constexpr qsizetype maxFiles = 100000;
// Compared with the serialized manifest just before its upload. The value is 20 * 1024 * 1024, and
// a manifest of exactly that size still passes.
constexpr qsizetype maxManifestBytes = 20971520;
// Uploads in flight at a time, and among them uploads above uploadLargeBytes: each of those reads a
// few MiB ahead, so fewer of them keep the memory flat.
constexpr int uploadParallelism = 32;
constexpr int uploadLargeParallelism = 4;
constexpr std::int64_t uploadLargeBytes = 1024 * 1024;
// Files up to this size are hashed in batches of up to hashBatchFiles files and hashBatchBytes bytes.
constexpr std::int64_t hashBatchFileBytes = 64 * 1024;
// Whichever limit is met first closes a batch: files of 64 KiB fill hashBatchBytes after 16 of
// them, while files of 1 KiB stop at 64 files with only 64 KiB read.
constexpr qsizetype hashBatchFiles = 64;
constexpr std::int64_t hashBatchBytes = 1024 * 1024;

// The envelope of a JSON reply, as ApiClient::request reads it.
OrderedJson envelopeData(const HttpReply& reply) {
    // Only a JSON object whose "status" is the boolean true counts as success. A success without
    // "data" yields null, which sameObject then rejects; any other reply becomes an ApiFailure
    // that carries the HTTP status.
    if (reply.isJson && reply.json.is_object()) {
        const auto status = reply.json.find("status");
        if (status != reply.json.end() && status->is_boolean() && status->get<bool>()) {
            const auto data = reply.json.find("data");
            return data == reply.json.end() ? OrderedJson(nullptr) : *data;
        }
    }
    throw ApiFailure(failureTextForStatus(reply.status), reply.status);
}

// Tells whether a stored object holds the expected content. A missing or non-integer size counts
// as a mismatch, so an inventory entry that can't be judged leads to a new upload, and an upload
// reply that can't be judged refuses the run.
bool sameObject(const OrderedJson& object, std::int64_t size, const QString& sha256) {
    if (!object.is_object())
        return false;
    const auto sizeBytes = object.find("sizeBytes");
    if (sizeBytes == object.end())
        return false;
    const auto n = integerOf(*sizeBytes);
    return n && *n == size && text(object, "checksumSha256") == sha256;
}

} // namespace

QString sha256Hex(const QByteArray& bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

// Builds one "path:size:modified:sha256" line per file, sorts the lines and hashes them as a JSON
// array, so the order of the scan has no effect. A changed modification time alone gives another
// fingerprint, even when the content is the same.
QString sourceFingerprint(const QList<FingerprintItem>& items) {
    std::vector<QString> lines;
    lines.reserve(size_t(items.size()));
    for (const FingerprintItem& item : items)
        lines.push_back(item.relativePath + QLatin1Char(':') + QString::number(item.size) + QLatin1Char(':') +
                        QString::number(item.modified) + QLatin1Char(':') + item.sha256);
    // Code-unit order, as QString compares.
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a < b; });
    OrderedJson list = OrderedJson::array();
    for (const QString& line : lines)
        list.push_back(utf8(line));
    return sha256Hex(QByteArray::fromStdString(list.dump()));
}

QString backupSourcePlatform() {
    return BackupDevice::platform();
}

QString backupTimestamp(std::int64_t epochMicros) {
    // Rounds down for negative times too, which keeps micros within 0 to 999. For 1500 this gives
    // ms 1 and micros 500; for -1 it gives ms -1 and micros 999, where plain division would give
    // ms 0 and micros -1.
    const std::int64_t ms = epochMicros >= 0 ? epochMicros / 1000 : -((-epochMicros + 999) / 1000);
    const int micros = int(epochMicros - ms * 1000);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString out = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The three extra digits follow the milliseconds directly: 1500 ends in "00.001500Z", while
    // 1000 ends in "00.001Z". The run passes whole milliseconds, so its manifests carry the short
    // form.
    if (micros != 0)
        out += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

// The working state of one run, shared by the coroutines that hash, upload and save. The plan here
// is the current copy that each save writes to the store; entries and hashes are parallel lists,
// so an index means the same file in both.
struct BackupEngine::RunState {
    BackupPlan plan;
    QList<BackupEntry> entries;
    QList<QString> hashes; // by entry index
    std::int64_t lastSaveMs = 0;
};

BackupEngine::BackupEngine(ApiClient* apiClient, std::optional<BackupDevice> device, BackupStateStore* store,
                           BackupFiles files)
    : api_(apiClient), device_(std::move(device)), store_(store), files_(std::move(files)) {}

// Milliseconds since the epoch. A clock that has been set replaces the system time for the due
// test, the save interval, the allowance terms and the manifest's creation time alike.
std::int64_t BackupEngine::now() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

// Content is stored below this prefix as /content/ plus its SHA-256, and manifests as /snapshots/
// plus their id. Since the plan's id is part of the prefix, content is reused between runs of one
// plan but not between plans.
QString BackupEngine::planPrefix(const BackupPlan& plan) {
    return QStringLiteral(".corvanedeploy-backups/") + plan.userId + QLatin1Char('/') + plan.id;
}

// A cancel, a destroyed client, a missing sign-in and a change of server or user all give the same
// answer. A cancelled run therefore ends through the ordinary scope refusal, and lockedRun looks
// at cancelled_ to tell the cases apart.
bool BackupEngine::inScope(const QString& server, const QString& userId) const {
    if (cancelled_ || !api_)
        return false;
    const auto credentials = api_->credentials();
    return credentials && credentials->server == server && credentials->userId == userId;
}

void BackupEngine::assertScope(const BackupPlan& plan) const {
    if (!inScope(plan.server, plan.userId))
        refuseApi(backup_text::scopeLost);
}

// Admits one run at a time in this engine. While another run is active a scheduled call returns
// quietly, since nobody asked for it at that moment, but a requested one is refused with a
// message.
QCoro::Task<void> BackupEngine::run(BackupPlan plan, bool scheduled) {
    if (running_) {
        if (scheduled)
            co_return;
        refuseApi(backup_text::anotherRun);
    }
    running_ = true;
    runningPlanId_ = plan.id;
    // Cleared when the run is asked for, not when it gets the section: a cancel that arrives while
    // the run waits for another process must stop it.
    cancelled_ = false;
    // A cancel belongs to the run it stopped: once that run has ended, snapshots and restores (which
    // test the same scope) are no longer refused for it.
    struct Running {
        bool* flag;
        bool* cancelled;
        ~Running() {
            *flag = false;
            *cancelled = false;
        }
    } runningGuard{&running_, &cancelled_};
    // A callable and not a started task: a QCoro task begins to run as soon as its coroutine is
    // called, so calling lockedRun here would start the work before the store has granted the
    // section.
    auto section = [this, plan, scheduled]() { return lockedRun(plan, scheduled); };
    std::exception_ptr error;
    try {
        auto step1 = store_->exclusive(std::move(section));
        co_await step1;
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        rethrowForCaller(error);
}

// Only asks the run to stop; the run ends later, at its next scope test. The flag serves code on
// the event loop and the closed gates serve jobs on other threads. The running_ test is needed
// because runningPlanId_ keeps its value after a run has ended.
bool BackupEngine::cancelRun(const QString& planId) {
    if (!running_ || runningPlanId_ != planId)
        return false;
    cancelled_ = true;
    closeGates();
    return true;
}

// Creates a flag that other threads can read without touching the engine, set to the scope as it
// is now. The engine keeps only a weak pointer, so a gate lives as long as its users hold it, and
// expired ones are swept out at each opening. A closed gate is not opened again; new work takes a
// new one.
BackupEngine::ScopeGate BackupEngine::openGate(const QString& server, const QString& userId) {
    auto gate = std::make_shared<std::atomic<bool>>(inScope(server, userId));
    std::erase_if(gates_, [](const std::weak_ptr<std::atomic<bool>>& g) { return g.expired(); });
    gates_.push_back(gate);
    return gate;
}

// Opens a gate that also closes when the session leaves the scope or the client is destroyed. Both
// connections end with the watch object, so watch has to live as long as the work that reads the
// gate.
BackupEngine::ScopeGate BackupEngine::watchedGate(const QString& server, const QString& userId,
                                                  QObject* watch) {
    ScopeGate gate = openGate(server, userId);
    if (api_) {
        QObject::connect(api_.data(), &ApiClient::sessionChanged, watch, [this, gate, server, userId] {
            if (!inScope(server, userId))
                gate->store(false);
        });
        QObject::connect(api_.data(), &QObject::destroyed, watch, [gate] { gate->store(false); });
    }
    return gate;
}

void BackupEngine::closeGates() {
    for (const auto& weak : gates_)
        if (const auto gate = weak.lock())
            gate->store(false);
}

// Replaces the stored plan with the same id and writes the whole list back. Loading and saving are
// separate steps, so the run calls this inside the store's exclusive section; another writer in
// between would have its change overwritten. A plan that is no longer in the list is not added
// again.
QCoro::Task<void> BackupEngine::update(BackupPlan plan) {
    QList<BackupPlan> plans = co_await store_->load();
    for (BackupPlan& stored : plans)
        if (stored.id == plan.id) {
            stored = plan;
            break;
        }
    auto step2 = store_->save(std::move(plans));
    co_await step2;
}

QCoro::Task<void> BackupEngine::save(std::shared_ptr<RunState> state, bool force) {
    const std::int64_t at = now();
    // With an interval of 1000 and a last save at 5000, a call at 5900 is skipped and one at 6000
    // writes. A skipped change is not lost, as it stays in state->plan and goes out with the next
    // save. An interval of 0 or less saves on every call.
    if (!force && progressSaveIntervalMs_ > 0 && at - state->lastSaveMs < progressSaveIntervalMs_)
        co_return;
    state->lastSaveMs = at;
    auto step3 = update(state->plan);
    co_await step3;
}

QCoro::Task<void> BackupEngine::lockedRun(BackupPlan given, bool scheduled) {
    // The scope is tested again now that the section is ours: the account may have changed, or the
    // run may have been cancelled, while it waited.
    assertScope(given);
    const QList<BackupPlan> plans = co_await store_->load();
    const BackupPlan* found = nullptr;
    int matches = 0;
    // Counts the matches instead of stopping at the first, because both a missing plan and a
    // duplicated id must refuse the run.
    for (const BackupPlan& p : plans)
        if (p.id == given.id) {
            found = &p;
            ++matches;
        }
    // These fields decide what is read and where it is stored, so a difference from what the
    // caller saw stops the run. Other settings may differ, and the run then uses the stored ones.
    if (matches != 1 || found->server != given.server || found->userId != given.userId ||
        found->workspace != given.workspace || found->spaceId != given.spaceId || found->root != given.root)
        refuseApi(backup_text::planChanged);
    const BackupPlan stored = *found;
    assertScope(stored);
    // The due test is made on the freshly loaded plan: another process may have finished this
    // backup while this run waited for the section, and then there is nothing left to do.
    if (scheduled) {
        const auto credentials = api_ ? api_->credentials() : nullptr;
        if (!credentials || !backupDue(stored, *credentials, now()))
            co_return;
    }

    auto state = std::make_shared<RunState>();
    BackupPlanChanges start;
    // Stored before any work starts, so the attempt stays on record even if the process ends in
    // the middle of the run.
    start.lastAttempt = now();
    start.status = backup_status::scanning;
    state->plan = stored.update(start);
    auto step4 = save(state, true);
    co_await step4;

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // failed status is saved after the handler. It is then thrown on to the caller.
    std::exception_ptr error;
    try {
        auto step5 = guardedRun(state);
        co_await step5;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    BackupPlanChanges failed;
    // Applied on top of state->plan, which holds the progress made so far. Pending snapshot ids
    // set before the failure are therefore stored with it, and the next run can pick them up.
    failed.status = cancelled_ ? backup_status::paused : backup_status::needsAttention;
    failed.error = runFailureText(error);
    state->plan = state->plan.update(failed);
    auto step6 = save(state, true);
    co_await step6;
    std::rethrow_exception(error);
}

QCoro::Task<OrderedJson> BackupEngine::enroll(const BackupPlan& plan) {
    if (!api_)
        refuseApi(backup_text::scopeLost);
    auto enrolling = device_->enroll(*api_, plan.spaceId);
    co_return co_await enrolling;
}

// Each co_return means that the space has storage to use, and falling out of the bottom refuses
// the run. Either a lifetime pool with a positive capacity or one current allocation of class
// general or combined is enough.
QCoro::Task<void> BackupEngine::checkAllowance(const BackupPlan& plan) {
    auto call = api_->request(QStringLiteral("GET"), spacePath(plan.spaceId, QStringLiteral("/billing")));
    const ApiReply reply = co_await call;
    const OrderedJson& data = reply.data;
    if (data.is_object()) {
        const auto pool = data.find("lifetimePool");
        if (pool != data.end() && pool->is_object()) {
            const auto capacity = pool->find("capacityBytes");
            if (capacity != pool->end() && capacity->is_number() && std::isfinite(capacity->get<double>()) &&
                capacity->get<double>() > 0)
                co_return;
        }
        const auto allocations = data.find("allocations");
        if (allocations != data.end() && allocations->is_array()) {
            const QDateTime nowUtc = QDateTime::fromMSecsSinceEpoch(now(), QTimeZone::utc());
            for (const OrderedJson& a : *allocations) {
                if (!a.is_object())
                    continue;
                const QString storageClass = text(a, "storageClass");
                if (storageClass != QLatin1String("general") && storageClass != QLatin1String("combined"))
                    continue;
                const auto allocated = a.find("allocatedBytes");
                if (allocated == a.end() || !allocated->is_number() || !(allocated->get<double>() > 0))
                    continue;
                // No term means that the allocation does not end. A term that is not a string, or
                // that does not parse as an ISO date, doesn't count as current, and neither does
                // one that ends exactly now.
                const auto term = a.find("termEndsAt");
                if (term == a.end() || term->is_null())
                    co_return;
                if (!term->is_string())
                    continue;
                const QDateTime ends = QDateTime::fromString(QString::fromStdString(term->get<std::string>()),
                                                             Qt::ISODateWithMs);
                if (ends.isValid() && ends > nowUtc)
                    co_return;
            }
        }
    }
    refuseApi(backup_text::noAllowance);
}

// Tests the scope before each chunk is handed on and once more after the last, so a reader that
// reaches the end without an error knows that the scope still held then. The plan is taken by
// value because the generator's body runs later, while the caller iterates.
QCoro::AsyncGenerator<QByteArray> BackupEngine::scopedRead(BackupPlan plan, QString path) {
    const QString server = plan.server;
    const QString userId = plan.userId;
    auto chunks = BackupFiles::read(path);
    QCORO_FOREACH(const QByteArray& chunk, chunks) {
        if (!inScope(server, userId))
            refuseApi(backup_text::scopeLost);
        QByteArray passed = chunk;
        co_yield passed;
    }
    assertScope(plan);
}

namespace {

// Hashes one file in chunks on the thread pool, one job per chunk with the scope test between jobs.
struct HashCursor {
    QString path;
    std::int64_t expected = 0; // the size the scan saw
    std::int64_t read = 0;
    std::shared_ptr<ContentFile> file;
    Sha256 sha;
    QByteArray buffer;
};

} // namespace

// Several worker coroutines take entries from one shared index. They run on the event loop and
// switch only at a co_await, so next, firstError and the result list need no lock; only the file
// reading and hashing moves to the thread pool. The first error stops the workers from taking more
// files, and it is thrown once all of them have ended.
QCoro::Task<void> BackupEngine::hashAll(const BackupPlan& plan, std::shared_ptr<RunState> state) {
    // Sized up front so each worker can write at its entry's own index, whatever order the jobs
    // finish in.
    state->hashes = QList<QString>(state->entries.size());
    auto next = std::make_shared<qsizetype>(0);
    auto firstError = std::make_shared<std::exception_ptr>();
    const QString server = plan.server;
    const QString userId = plan.userId;
    // Closed by a cancel (and by a change out of the plan's scope, below): the jobs that hash a batch
    // of small files test it before each file, as the event loop tests the scope between chunks.
    const ScopeGate gate = openGate(server, userId);
    QObject watch;
    if (api_)
        QObject::connect(api_.data(), &ApiClient::sessionChanged, &watch, [this, gate, server, userId] {
            if (!inScope(server, userId))
                gate->store(false);
        });
    auto worker = [this, state, next, firstError, server, userId, gate]() -> QCoro::Task<void> {
        while (!*firstError && *next < state->entries.size()) {
            const qsizetype index = (*next)++;
            if (state->entries[index].size <= hashBatchFileBytes) {
                // Consecutive small files are hashed in one job: the hop to the pool and back costs
                // more than the work of one of them.
                qsizetype end = index + 1;
                // There is no co_await between taking index and moving *next past the batch, so
                // two workers can't claim the same file. With files of 30 KiB the loop stops at 34
                // of them (1020 KiB), because a 35th would pass 1 MiB.
                std::int64_t bytes = state->entries[index].size;
                while (end < state->entries.size() && end - index < hashBatchFiles &&
                       state->entries[end].size <= hashBatchFileBytes &&
                       bytes + state->entries[end].size <= hashBatchBytes)
                    bytes += state->entries[end++].size;
                *next = std::max(*next, end);
                QStringList paths;
                paths.reserve(end - index);
                for (qsizetype i = index; i < end; ++i)
                    paths.append(state->entries[i].absolutePath);
                try {
                    // Each file is read to its end, whatever size the scan saw; none when the
                    // scope was lost before a file.
                    auto batch = [paths, gate]() -> std::optional<QStringList> {
                        QStringList hashes;
                        hashes.reserve(paths.size());
                        QByteArray buffer;
                        for (const QString& path : paths) {
                            // The job runs on a pool thread, so it reads the atomic gate and not
                            // the engine's own state. A closed gate drops the whole batch,
                            // including hashes already made.
                            if (!gate->load())
                                return std::nullopt;
                            const auto file = ContentFile::open(path);
                            Sha256 sha;
                            for (;;) {
                                file->read(buffer, 64 * 1024);
                                if (buffer.isEmpty())
                                    break;
                                sha.add(buffer);
                            }
                            hashes.append(sha.hex());
                        }
                        return hashes;
                    };
                    const std::optional<QStringList> hashes = co_await offThread(std::move(batch));
                    if (!hashes || !inScope(server, userId))
                        refuseApi(backup_text::scopeLost);
                    for (qsizetype i = index; i < end; ++i)
                        state->hashes[i] = (*hashes)[i - index];
                } catch (...) {
                    if (!*firstError)
                        *firstError = std::current_exception();
                    break;
                }
                continue;
            }
            try {
                auto cursor = std::make_shared<HashCursor>();
                cursor->path = state->entries[index].absolutePath;
                cursor->expected = state->entries[index].size;
                for (;;) {
                    // Returns whether the file ended: a read that filled less than it asked for
                    // met the end, so a small file costs one job.
                    auto job = [cursor] {
                        // Opened inside the first job, so that opening the file also happens on
                        // the pool thread. Later jobs for the same cursor go on reading from the
                        // open file.
                        if (!cursor->file)
                            cursor->file = ContentFile::open(cursor->path);
                        // A small file gets a small buffer (one byte more than it holds shows the
                        // end), not a whole chunk allocated and dropped for every file.
                        const qint64 want = std::clamp<qint64>(cursor->expected - cursor->read + 1,
                                                               64 * 1024, contentChunkBytes);
                        cursor->file->read(cursor->buffer, want);
                        cursor->sha.add(cursor->buffer);
                        cursor->read += cursor->buffer.size();
                        return cursor->buffer.size() < want;
                    };
                    const bool ended = co_await offThread(std::move(job));
                    if (ended)
                        break;
                    if (!inScope(server, userId))
                        refuseApi(backup_text::scopeLost);
                }
                // The loop is left before its own scope test when the last chunk arrives, so the
                // scope is tested here before the hash is accepted.
                if (!inScope(server, userId))
                    refuseApi(backup_text::scopeLost);
                cursor->file.reset();
                state->hashes[index] = cursor->sha.hex();
            } catch (...) {
                if (!*firstError)
                    *firstError = std::current_exception();
                break;
            }
        }
    };
    std::vector<QCoro::Task<void>> workers;
    // No more workers than files, but at least one, which finds nothing to do when the scan was
    // empty.
    const int count =
        int(std::min<qsizetype>(hashParallelism_, std::max<qsizetype>(1, state->entries.size())));
    // Each worker starts as soon as it is called, so they overlap although they are awaited one by
    // one below. Their captures live in the worker closure and their connection in watch, so all
    // of them must have ended before this function returns.
    for (int i = 0; i < count; ++i)
        workers.push_back(worker());
    for (auto& w : workers)
        co_await w;
    if (*firstError)
        std::rethrow_exception(*firstError);
}

// Leaves the gate empty, in which case uploadObject opens and watches one of its own for a file. A
// caller with many files sets a shared gate instead.
BackupEngine::UploadScope BackupEngine::uploadScope(const BackupPlan& plan) {
    return UploadScope{plan.server, plan.userId, plan.spaceId, nullptr};
}

// Sends either a file, streamed from filePath, or the given bytes, and returns the stored object
// from the reply. The size is announced in the headers before the content is read, so it must be
// the size the scan or the serialized bytes gave.
QCoro::Task<OrderedJson> BackupEngine::uploadObject(UploadScope scope, QString objectPath,
                                                    QByteArray contentType, std::int64_t size,
                                                    std::optional<QString> filePath, QByteArray bytes) {
    RawOptions options;
    options.headers = {{QStringLiteral("content-type"), QString::fromLatin1(contentType)},
                       {QStringLiteral("x-corvanedeploy-object-path"), objectPath},
                       {QStringLiteral("x-corvanedeploy-upload-size"), QString::number(size)},
                       {QStringLiteral("content-length"), QString::number(size)}};
    // A file's content is read by the transfer's own thread; its scope test reads a gate that this
    // thread closes on a cancel or whenever the session changes out of the plan's scope.
    std::shared_ptr<ScopedFileSource> source;
    // Filled only when this upload opens its own gate. It sits in the coroutine's frame, so the
    // session is watched until the transfer has ended.
    std::optional<QObject> watch;
    if (filePath) {
        ScopeGate gate = scope.gate;
        if (!gate) {
            watch.emplace();
            gate = watchedGate(scope.server, scope.userId, &*watch);
        }
        source = std::make_shared<ScopedFileSource>(*filePath, size, [gate] { return gate->load(); });
        options.body = ByteStreamBody{nullptr, source};
    } else {
        options.body = std::move(bytes);
    }
    options.cancellation = newCancellation();
    std::exception_ptr error;
    HttpReply reply;
    try {
        auto call = api_->raw(QStringLiteral("PUT"), spacePath(scope.spaceId, QStringLiteral("/objects")),
                              std::move(options));
        reply = co_await call;
    } catch (...) {
        error = std::current_exception();
    }
    // When a transfer fails because its source stopped, the source knows the reason and the
    // transfer's own exception does not. Its failure is therefore looked at first, and the
    // exception is passed on only when the source reports nothing.
    const std::optional<ScopedFileSource::Failure> failure = source ? source->failure() : std::nullopt;
    if (error) {
        if (failure == ScopedFileSource::Failure::FileChanged)
            refuseApi(backup_text::fileChanged);
        if (failure == ScopedFileSource::Failure::ReadError)
            throw std::runtime_error("A file could not be read for its upload.");
        if (failure == ScopedFileSource::Failure::ScopeLost)
            refuseApi(backup_text::scopeLost);
        std::rethrow_exception(error);
    }
    // The request can succeed even though the source noticed a change in the file, and such a
    // reply must not count as a stored copy of it.
    if (failure == ScopedFileSource::Failure::FileChanged)
        refuseApi(backup_text::fileChanged);
    co_return envelopeData(reply);
}

// Announces a stored manifest to the service as a device backup. Both pending ids must be set in
// the plan by then. It changes nothing in the plan, so when it throws the ids stay there for
// another attempt; guardedRun clears them after success.
QCoro::Task<void> BackupEngine::registerSnapshot(BackupPlan plan) {
    assertScope(plan);
    OrderedJson body = OrderedJson::object();
    body["objectId"] = utf8(plan.pendingSnapshotObjectId.value_or(QString()));
    body["versionId"] = utf8(plan.pendingSnapshotVersionId.value_or(QString()));
    body["deviceName"] = utf8(plan.name);
    body["format"] = "native_manifest_v1";
    if (device_) {
        auto step7 = enroll(plan);
        const OrderedJson enrollment = co_await step7;
        body["deviceId"] = enrollment.contains("id") ? enrollment["id"] : OrderedJson(nullptr);
        auto proofTask = device_->proof();
        const QString proof = co_await proofTask;
        body["deviceProof"] = utf8(proof);
    }
    RequestOptions options;
    options.body = std::move(body);
    options.headers = {{QStringLiteral("origin"), serviceOriginOf(plan.server).value_or(plan.server)}};
    auto call = api_->request(QStringLiteral("POST"),
                              spacePath(plan.spaceId, QStringLiteral("/device-backups")), std::move(options));
    co_await call;
}

// The steps in order: finish a pending registration, or else enroll, check the allowance, scan,
// hash, upload what the inventory lacks, store the manifest and register it. Each stage throws on
// failure and leaves the status to lockedRun. The plan is a reference into state, so an assignment
// here is what the next save writes.
QCoro::Task<void> BackupEngine::guardedRun(std::shared_ptr<RunState> state) {
    BackupPlan& plan = state->plan;

    // A manifest stored by an earlier run but never registered: register it and stop there.
    if (plan.pendingSnapshotObjectId && plan.pendingSnapshotVersionId) {
        auto step8 = registerSnapshot(plan);
        co_await step8;
        // This path scans nothing, so it sets no source fingerprint: what the folder holds now may
        // differ from what the pending manifest describes.
        BackupPlanChanges done;
        done.status = backup_status::backedUp;
        done.lastRun = now();
        done.clearPendingSnapshot = true;
        plan = plan.update(done);
        auto step9 = save(state, true);
        co_await step9;
        co_return;
    }

    std::optional<OrderedJson> enrollment;
    if (device_) {
        auto step10 = enroll(plan);
        enrollment = co_await step10;
    }
    // Asked before the scan, so a space without storage is refused before any file is read.
    auto step11 = checkAllowance(plan);
    co_await step11;

    {
        auto scan = BackupFiles::scan(plan.root, plan.excludes);
        QCORO_FOREACH(const BackupEntry& entry, scan) {
            if (state->entries.size() >= maxFiles)
                refuseApi(backup_text::tooManyFiles);
            state->entries.append(entry);
        }
    }
    // The inventory is read while the files are hashed when the live shortcut cannot end the run
    // (an interval plan, or no fingerprint yet): its answer is only looked at after the hashing,
    // and a plan that has something to upload no longer waits for both one after another.
    std::optional<QCoro::Task<ApiReply>> inventoryCall;
    const auto listInventory = [this, &plan] {
        return api_->request(QStringLiteral("GET"), spacePath(plan.spaceId, QStringLiteral("/objects")));
    };
    if (plan.effectiveSchedule().mode != QLatin1String("live") || !plan.sourceFingerprint)
        inventoryCall.emplace(listInventory());
    std::exception_ptr hashFailure;
    try {
        auto step12 = hashAll(plan, state);
        co_await step12;
    } catch (...) {
        hashFailure = std::current_exception();
    }
    if (hashFailure) {
        // The inventory request may still be on its way and must end before the run does. Its own
        // failure is dropped, because the hashing error is the one to report.
        if (inventoryCall) {
            try {
                co_await *inventoryCall;
            } catch (...) {
            }
        }
        std::rethrow_exception(hashFailure);
    }

    QList<FingerprintItem> items;
    items.reserve(state->entries.size());
    for (qsizetype i = 0; i < state->entries.size(); ++i) {
        const BackupEntry& e = state->entries[i];
        items.append({e.relativePath, e.size, e.modified, state->hashes[i]});
    }
    const QString fingerprint = sourceFingerprint(items);
    // Nothing has changed since the last registered snapshot, so a live plan goes back to watching
    // without a new manifest. Plans in other modes go on and store a snapshot even when the files
    // are the same.
    if (plan.effectiveSchedule().mode == QLatin1String("live") && plan.sourceFingerprint == fingerprint) {
        BackupPlanChanges unchanged;
        unchanged.status = backup_status::watching;
        unchanged.lastRun = now();
        plan = plan.update(unchanged);
        auto step13 = save(state, true);
        co_await step13;
        co_return;
    }

    QHash<QString, OrderedJson> index;
    {
        // Reached by a live plan whose fingerprint turned out to differ; in the other cases the
        // request is already running.
        if (!inventoryCall)
            inventoryCall.emplace(listInventory());
        ApiReply inventory = co_await *inventoryCall;
        if (!inventory.data.is_array())
            throw std::runtime_error("The object inventory is not a list.");
        index.reserve(qsizetype(inventory.data.size()));
        for (OrderedJson& object : inventory.data) {
            if (!object.is_object())
                throw std::runtime_error("The object inventory holds a value that is not an object.");
            QString path = text(object, "objectPath");
            // Insert replaces an earlier value, so if two objects carry the same path, the later
            // one in the list counts.
            index.insert(std::move(path), std::move(object));
        }
    }

    const QString prefix = planPrefix(plan);
    std::int64_t counter = 0;
    OrderedJson records = OrderedJson::array();
    // Several uploads are in flight at a time. Entries settle in scan order, each once its own
    // upload (or the earlier upload of the same content) is in: the manifest keeps the scan order
    // and the plan's counter counts settled entries.
    struct Slot {
        qsizetype entry = 0;
        QString contentPath;
        // Empty when there is nothing to send for this entry: the file is empty, its content is
        // already stored, or an earlier slot is uploading the same content.
        std::optional<QCoro::Task<OrderedJson>> upload;
        bool large = false;
    };
    std::deque<Slot> window;
    QSet<QString> uploading; // content paths with an upload in flight
    int inFlight = 0;
    int largeInFlight = 0;
    const auto settleFront = [&]() -> QCoro::Task<void> {
        // Taken out of the window before the wait. If the upload throws, the clean-up after the
        // loop goes through the window and must not find this task there and await it a second
        // time.
        Slot slot = std::move(window.front());
        window.pop_front();
        const BackupEntry& entry = state->entries[slot.entry];
        const QString& hash = state->hashes[slot.entry];
        if (slot.upload) {
            --inFlight;
            if (slot.large)
                --largeInFlight;
            uploading.remove(slot.contentPath);
            OrderedJson object = co_await *slot.upload;
            // Compares the reply with the hash made before the upload. A file that was altered
            // between hashing and sending gives another checksum and stops the run, so the
            // manifest doesn't list content that was not stored.
            if (!sameObject(object, entry.size, hash))
                refuseApi(backup_text::fileChanged);
            index.insert(slot.contentPath, std::move(object));
        }
        OrderedJson record = OrderedJson::object();
        record["path"] = utf8(entry.relativePath);
        // Empty files have no content object. Their record carries a null id and the checksum of
        // empty content.
        if (entry.size > 0) {
            const auto known = index.constFind(slot.contentPath);
            record["objectId"] = known != index.constEnd() && known->contains("id") ? (*known)["id"]
                                                                                   : OrderedJson(nullptr);
            record["sha256"] = utf8(hash);
        } else {
            record["objectId"] = nullptr;
            record["sha256"] = utf8(emptySha256());
        }
        record["size"] = entry.size;
        record["modified"] = entry.modified;
        records.push_back(std::move(record));
        ++counter;
        // The same change as an update with only the counter (which also clears the error), made
        // in place: an update goes through the plan's JSON, and this runs once per file.
        plan.uploaded = counter;
        plan.error.reset();
        // Not forced for the last entry: the manifest's save that follows (or the failure's) stores
        // the same counter.
        auto saving = save(state, false);
        co_await saving;
    };

    // One gate for every file's upload of the run (opened and watched once, not for each file).
    QObject filesWatch;
    UploadScope filesScope = uploadScope(plan);
    filesScope.gate = watchedGate(plan.server, plan.userId, &filesWatch);
    std::exception_ptr failure;
    try {
        for (qsizetype i = 0; i < state->entries.size(); ++i) {
            const BackupEntry& entry = state->entries[i];
            const QString& hash = state->hashes[i];
            assertScope(plan);
            Slot slot;
            slot.entry = i;
            slot.contentPath = prefix + QStringLiteral("/content/") + hash;
            // If entries 0 and 5 have the same content, entry 5 gets a slot without an upload. It
            // settles after entry 0, whose settling has by then put the object into the index, so
            // both records name the same object.
            if (entry.size > 0 && !uploading.contains(slot.contentPath)) {
                const auto known = index.constFind(slot.contentPath);
                // An object at the right path is not enough: if its size or checksum differs, the
                // content is uploaded again.
                if (known == index.constEnd() || !sameObject(*known, entry.size, hash)) {
                    slot.large = entry.size > uploadLargeBytes;
                    // Only the front slot can make room. With four large uploads in flight a fifth
                    // large file waits until one of them settles, and any small files ahead of it
                    // in the window settle on the way.
                    while (inFlight >= uploadParallelism || (slot.large && largeInFlight >= uploadLargeParallelism)) {
                        auto settling = settleFront();
                        co_await settling;
                    }
                    // The change to uploading is saved at once so that it shows; later rounds only
                    // move the counter and may be held back by the save interval.
                    const bool statusChanges = plan.status != backup_status::uploading;
                    if (statusChanges) {
                        BackupPlanChanges uploadingNow;
                        uploadingNow.status = backup_status::uploading;
                        uploadingNow.uploaded = counter;
                        plan = plan.update(uploadingNow);
                    } else {
                        plan.uploaded = counter;
                        plan.error.reset();
                    }
                    auto saving = save(state, statusChanges);
                    co_await saving;
                    // The save may have suspended the run, so a cancel or a change of account can
                    // have come in since the test at the top of the loop.
                    assertScope(plan);
                    slot.upload.emplace(uploadObject(filesScope, slot.contentPath, "application/octet-stream",
                                                     entry.size, entry.absolutePath, QByteArray()));
                    ++inFlight;
                    if (slot.large)
                        ++largeInFlight;
                    uploading.insert(slot.contentPath);
                }
            }
            window.push_back(std::move(slot));
            // What is in already settles now, so the counter moves while later uploads run.
            while (!window.empty() && (!window.front().upload || window.front().upload->isReady())) {
                // Stops at the first slot whose upload is still running. A later one that has
                // already finished waits its turn, which keeps the records in scan order.
                auto settling = settleFront();
                co_await settling;
            }
        }
        while (!window.empty()) {
            auto settling = settleFront();
            co_await settling;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The uploads still on their way end before the run does (what they stored is reused by
        // the next run).
        for (Slot& slot : window)
            if (slot.upload) {
                // Errors of these remaining uploads are dropped, since the first failure is the
                // one that is reported.
                try {
                    co_await *slot.upload;
                } catch (...) {
                }
            }
        std::rethrow_exception(failure);
    }

    assertScope(plan);
    OrderedJson manifest = OrderedJson::object();
    manifest["version"] = 1;
    manifest["sourceRoot"] = utf8(plan.root);
    if (device_)
        manifest["sourcePlatform"] = utf8(backupSourcePlatform());
    if (enrollment && enrollment->contains("id"))
        manifest["deviceId"] = (*enrollment)["id"];
    // A new random id for each run gives each manifest its own path, so storing one does not
    // replace an earlier snapshot.
    const QString snapshotId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    manifest["id"] = utf8(snapshotId);
    manifest["planId"] = utf8(plan.id);
    manifest["name"] = utf8(plan.name);
    manifest["workspace"] = utf8(plan.workspace);
    manifest["userId"] = utf8(plan.userId);
    manifest["createdAt"] = utf8(backupTimestamp(now() * 1000));
    manifest["files"] = std::move(records);
    // These exact bytes are uploaded, measured and hashed. Serializing again for the check could
    // only add a way for the two to differ.
    const QByteArray bytes = QByteArray::fromStdString(manifest.dump());
    manifest = OrderedJson();
    if (bytes.size() > maxManifestBytes)
        refuseApi(backup_text::manifestTooLarge);

    const QString manifestPath =
        prefix + QStringLiteral("/snapshots/") + snapshotId + QStringLiteral(".json");
    auto storing =
        uploadObject(uploadScope(plan), manifestPath, "application/json", bytes.size(), std::nullopt, bytes);
    const OrderedJson stored = co_await storing;
    if (!sameObject(stored, bytes.size(), sha256Hex(bytes)))
        refuseApi(backup_text::commitVerification);
    // Registration names the object together with its version, so a reply without a version id
    // can't be used.
    const auto version = stored.find("versionId");
    if (version == stored.end() || !version->is_string())
        refuseApi(backup_text::noVersion);
    const QString manifestObjectId = text(stored, "id");

    // Saved before the registration is tried. If the registration fails or the process ends in
    // between, the stored plan still holds both ids, and the next run registers this manifest
    // instead of scanning and uploading again.
    BackupPlanChanges confirming;
    confirming.pendingSnapshotObjectId = manifestObjectId;
    confirming.pendingSnapshotVersionId = QString::fromStdString(version->get<std::string>());
    confirming.status = backup_status::confirming;
    confirming.uploaded = counter;
    plan = plan.update(confirming);
    auto step16 = save(state, true);
    co_await step16;

    auto step17 = registerSnapshot(plan);
    co_await step17;

    assertScope(plan);
    BackupPlanChanges done;
    // The pending ids are cleared and the fingerprint is set in the same save, after the
    // registration. A live plan can therefore skip a run only for files that a registered snapshot
    // covers.
    done.clearPendingSnapshot = true;
    done.status = backup_status::backedUp;
    done.lastRun = now();
    done.uploaded = counter;
    done.sourceFingerprint = fingerprint;
    plan = plan.update(done);
    auto step18 = save(state, true);
    co_await step18;

    // Runs after the success has been saved, and gets the id of the new manifest along with the
    // plan. Zero or less turns pruning off. An error from here still reaches lockedRun, which then
    // marks the plan as failed or paused although the snapshot is registered.
    if (plan.keepSnapshots > 0) {
        auto pruning = pruneSnapshots(plan, manifestObjectId);
        co_await pruning;
    }
}

} // namespace cr
