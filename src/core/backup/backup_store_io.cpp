/*
 * Keeps the list of backup plans as one JSON file and serialises the sections that change it.
 * Loading and saving hand their disk work to offThread, so the awaiting coroutine does not block
 * on it; a save encodes the list first and then swaps the whole file by rename. Saving takes no
 * lock of its own and relies on the caller being inside exclusiveVoid, which nests three locks
 * around the action: the process queue, the native worker lock and the lock on worker.lock.
 * Failures reach the caller as exceptions.
 */
#include "core/backup/backup_store_io.h"

#include "core/app_paths.h"
#include "core/async_mutex.h"
#include "core/backup/backup_errors.h"
#include "core/backup/off_thread.h"
#include "core/file_lock_io.h"
#include "core/session/session_lock_io.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace cr {

namespace {

// One queue per process, whatever the number of store objects.
AsyncMutex& sectionQueue() {
    static AsyncMutex queue;
    return queue;
}

// Takes the error number as an argument because cleanup calls such as close and unlink may
// overwrite errno before the message is built.
[[noreturn]] void storeSystemFailure(const char* what, const QString& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return file.readAll();
}

// Flushes the folder entry so that a finished rename also survives a power loss. This is best
// effort: the new file is already in place by then, so a folder that cannot be opened fails
// nothing.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes next in full and flushed to the disk, then renames it over target, so the target is always
// either the old or the new whole file.
void replaceFile(const QString& target, const QString& next, const QByteArray& bytes) {
    const QByteArray nextName = QFile::encodeName(next);
    // O_TRUNC drops what an interrupted save left under this name. Mode 0600 applies on creation
    // and moves with the file to the target, so the plans stay readable by their owner alone.
    const int fd = ::open(nextName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        storeSystemFailure("Unable to write", next, errno);
    qsizetype done = 0;
    // A write may take fewer bytes than asked: of 10000 bytes a first call may take 4096, and the
    // next then starts at offset 4096 with 5904 left.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(nextName.constData());
            storeSystemFailure("Unable to write", next, error);
        }
        done += n;
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(nextName.constData());
        storeSystemFailure("Unable to flush", next, error);
    }
    ::close(fd);
    if (::rename(nextName.constData(), QFile::encodeName(target).constData()) != 0)
        storeSystemFailure("Unable to replace", target, errno);
    syncFolder(QFileInfo(target).absolutePath());
}

} // namespace

QString LocalBackupStore::directory() {
    const QString dir = QDir(appSupportDir()).filePath(QStringLiteral("backups"));
    if (!QDir().mkpath(dir))
        throw std::runtime_error("Unable to create the backup folder " + dir.toStdString() + ".");
    return dir;
}

QString LocalBackupStore::plansPath() {
    return QDir(directory()).filePath(QStringLiteral("plans.json"));
}

QString LocalBackupStore::lockPath() {
    return QDir(directory()).filePath(QStringLiteral("worker.lock"));
}

QByteArray LocalBackupStore::encode(const QList<BackupPlan>& plans) {
    OrderedJson list = OrderedJson::array();
    for (const BackupPlan& plan : plans)
        list.push_back(plan.toJson());
    return QByteArray::fromStdString(list.dump());
}

QList<BackupPlan> LocalBackupStore::decode(const QByteArray& text) {
    OrderedJson json;
    try {
        json = OrderedJson::parse(text.constBegin(), text.constEnd());
    } catch (const OrderedJson::parse_error&) {
        throw BackupFormatError("The backup plan file is not valid JSON.");
    }
    if (!json.is_array())
        throw BackupTypeError("The backup plan file does not hold a list.");
    QList<BackupPlan> plans;
    plans.reserve(qsizetype(json.size()));
    for (const OrderedJson& element : json) {
        // One bad entry fails the whole list, so a later save cannot silently drop the plans that
        // were not understood.
        if (!element.is_object())
            throw BackupTypeError("The backup plan file holds an entry that is not an object.");
        plans.append(BackupPlan::fromJson(element));
    }
    return plans;
}

QCoro::Task<QList<BackupPlan>> LocalBackupStore::load() {
    auto read = []() -> QList<BackupPlan> {
        const QString path = plansPath();
        // No file yet means no plans, whereas a file that exists but cannot be opened throws.
        if (!QFileInfo::exists(path))
            return {};
        return decode(readWhole(path));
    };
    co_return co_await offThread(std::move(read));
}

QCoro::Task<void> LocalBackupStore::save(QList<BackupPlan> plans) {
    const QByteArray bytes = encode(plans);
    auto write = [bytes] {
        const QString path = plansPath();
        // The temporary name is fixed, so two saves at once would write into the same file. It
        // lies beside the target because a rename cannot cross file systems.
        replaceFile(path, path + QStringLiteral(".next"), bytes);
    };
    co_await offThread(std::move(write));
}

QCoro::Task<void> LocalBackupStore::exclusiveVoid(std::function<QCoro::Task<void>()> action) {
    AsyncMutex& queue = sectionQueue();
    co_await queue.lock();
    AsyncMutex::Guard inOrder(queue);
    std::function<QCoro::Task<void>()> locked = [action]() -> QCoro::Task<void> {
        // Finding the path may create the folder, so this runs off the thread too.
        auto findLock = [] { return lockPath(); };
        const QString path = co_await offThread(std::move(findLock));
        // Lives in this coroutine's frame, so the file stays locked until the action has finished
        // or thrown.
        FileLock lock = co_await FileLock::acquire(path);
        co_await action();
    };
    const QString hookName = QStringLiteral("backup");
    co_await withNativeWorkerLock(hookName, std::move(locked));
}

} // namespace cr
