#include "core/backup/backup_files_io.h"

#include "core/backup/backup_errors.h"
#include "core/backup/commit_file_io.h"
#include "core/backup/off_thread.h"
#include "core/native/native_components.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cr {

namespace {

const QString folderUnavailable =
    QStringLiteral("The selected folder is unavailable. Reconnect the drive or choose it again.");
constexpr qsizetype readChunkBytes = 1 << 20;
// A restored file is written in batches of at least this size, and at most writeDepth of them wait
// or are being written at a time.
constexpr qint64 writeBatchBytes = 1 << 20;
constexpr int writeDepth = 2;

[[noreturn]] void systemFailure(const char* what, const QString& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

// The path with every link resolved, or empty when it cannot be resolved.
QString realPath(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

enum class EntryKind { Missing, File, Folder, Other };

EntryKind kindOf(const QString& path, struct stat* out = nullptr) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryKind::Missing;
    if (out)
        *out = st;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

std::int64_t modifiedMs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

struct Listed {
    QString name;
    EntryKind kind = EntryKind::Other;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    bool outside = false;
};

// The direct entries of one folder in listing order, links not followed.
QList<Listed> listFolder(const QString& folder, const QString& resolvedRoot) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        systemFailure("Unable to list", folder, errno);
    // A file the listing shows (not a link) lies where its folder really is: the folder is
    // resolved once, not every file of it.
    const QString resolvedFolder = realPath(folder);
    const bool folderOutside =
        resolvedFolder.isEmpty() || !pathInside(resolvedFolder, resolvedRoot, /*allowSame=*/true);
    QList<Listed> out;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        Listed listed;
        listed.name = QFile::decodeName(name);
        const QString path = folder + QLatin1Char('/') + listed.name;
        struct stat st;
        listed.kind = kindOf(path, &st);
        if (listed.kind == EntryKind::Missing)
            continue; // gone since the listing
        if (listed.kind == EntryKind::File) {
            listed.size = st.st_size;
            listed.modified = modifiedMs(st);
            listed.outside = folderOutside;
        }
        out.append(listed);
    }
    ::closedir(dir);
    return out;
}

QRegularExpression excludeExpression(const QString& pattern) {
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(expression));
}

// Names that restore would refuse stop the scan, so that no backup reports success for a file that
// can never come back under its name.
class RestorableNames {
public:
    void check(const QString& relativePath) {
        try {
            validateRestorePath(relativePath);
        } catch (const ApiFailure&) {
            refuse(QStringLiteral("The file \"%1\" cannot be backed up because its name cannot be restored. "
                                  "Rename it or exclude it from the backup.")
                       .arg(relativePath));
        }
        // Case-insensitive file systems would merge names that differ only in case.
        const QStringList segments = relativePath.split(QLatin1Char('/'));
        QString prefix;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            prefix = i == 0 ? segments[i] : prefix + QLatin1Char('/') + segments[i];
            const bool isFile = i == segments.size() - 1;
            const QString key = prefix.toCaseFolded();
            const auto it = seen_.constFind(key);
            if (it == seen_.constEnd()) {
                seen_.insert(key, {prefix, isFile});
                continue;
            }
            if (it->first != prefix || it->second || isFile)
                refuse(QStringLiteral(
                           "The names \"%1\" and \"%2\" differ only in upper and lower case and cannot "
                           "both be restored. Rename one of them or exclude it from the backup.")
                           .arg(it->first, prefix));
        }
    }

private:
    QHash<QString, QPair<QString, bool>> seen_; // case-folded path -> (path, is a file)
};

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int close() {
        if (fd < 0)
            return 0;
        const int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

// Writes the parts one after another, in as few calls as the system allows.
void writeParts(int fd, const QList<QByteArray>& parts, const QString& path) {
    constexpr qsizetype most = 64;
    for (qsizetype first = 0; first < parts.size(); first += most) {
        const qsizetype count = std::min(most, parts.size() - first);
        struct iovec vectors[most];
        qint64 left = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray& part = parts[first + i];
            vectors[i].iov_base = const_cast<char*>(part.constData());
            vectors[i].iov_len = size_t(part.size());
            left += part.size();
        }
        struct iovec* next = vectors;
        int remaining = int(count);
        while (left > 0) {
            const ssize_t n = ::writev(fd, next, remaining);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                systemFailure("Unable to write", path, errno);
            left -= n;
            // Skips what was written: whole parts, then the written start of the next one.
            std::size_t done = std::size_t(n);
            while (remaining > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --remaining;
            }
            if (remaining > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
    }
}

struct WriteTarget {
    QString target;
    QString partial;
    int fd = -1; // the partial file, created exclusively
};

// Steps before any byte is written: the target's place, its parents and the partial file's name.
WriteTarget prepareWrite(const QString& destinationRoot, const QString& relativePath) {
    const QString resolvedDestination = realPath(destinationRoot);
    if (resolvedDestination.isEmpty() || kindOf(resolvedDestination) != EntryKind::Folder)
        refuse(folderUnavailable);
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    QString target = destinationRoot;
    for (const QString& segment : segments)
        target += QLatin1Char('/') + segment;
    if (!pathInside(target, destinationRoot))
        refuse(QStringLiteral("Invalid restore target."));
    if (kindOf(target) != EntryKind::Missing)
        refuse(QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
    QString parent = destinationRoot;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        parent += QLatin1Char('/') + segments[i];
        switch (kindOf(parent)) {
        case EntryKind::Folder:
            break;
        case EntryKind::Missing:
            if (::mkdir(QFile::encodeName(parent).constData(), 0777) != 0 &&
                !(errno == EEXIST && kindOf(parent) == EntryKind::Folder))
                systemFailure("Unable to create", parent, errno);
            break;
        default:
            refuse(QStringLiteral("Invalid restore parent."));
        }
    }
    const QString resolvedParent = realPath(parent);
    if (resolvedParent.isEmpty() || !pathInside(resolvedParent, resolvedDestination, /*allowSame=*/true))
        refuse(QStringLiteral("Restore path escaped the selected folder."));
    const QString partial = target + BackupFiles::partialSuffix;
    if (kindOf(partial) != EntryKind::Missing)
        refuse(QStringLiteral("A previous partial restore exists. Choose another destination."));
    return {target, partial};
}

} // namespace

void validateRestorePath(const QString& relativePath) {
    const auto invalid = [] { refuse(QStringLiteral("Invalid path in backup snapshot.")); };
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QLatin1Char(':')))
        invalid();
    for (const QChar c : relativePath)
        if (c.unicode() < 32)
            invalid();
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\.|\\z)"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString& segment : relativePath.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')) ||
            reserved.match(segment).hasMatch())
            invalid();
    }
}

bool pathInside(const QString& path, const QString& folder, bool allowSame) {
    const auto segments = [](const QString& p) {
        return QDir::cleanPath(QDir(p).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    const QStringList inner = segments(path);
    const QStringList outer = segments(folder);
    if (inner.size() < outer.size())
        return false;
    for (qsizetype i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i])
            return false;
    return inner.size() > outer.size() || allowSame;
}

QCoro::AsyncGenerator<BackupEntry> BackupFiles::scan(QString root, QStringList excludes) {
    auto resolve = [root] {
        struct stat st;
        if (::stat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            refuse(folderUnavailable);
        const QString resolved = realPath(root);
        if (resolved.isEmpty())
            refuse(folderUnavailable);
        return resolved;
    };
    const QString resolvedRoot = co_await offThread(std::move(resolve));
    QList<QRegularExpression> patterns;
    for (const QString& pattern : excludes)
        patterns.append(excludeExpression(pattern));
    const auto excluded = [&patterns](const QString& name) {
        for (const QRegularExpression& pattern : patterns)
            if (pattern.match(name).hasMatch())
                return true;
        return false;
    };
    RestorableNames names;
    struct Folder {
        QString path;
        QString relative;
    };
    QList<Folder> stack{{root, QString()}};
    while (!stack.isEmpty()) {
        const Folder folder = stack.takeLast();
        auto list = [path = folder.path, resolvedRoot] { return listFolder(path, resolvedRoot); };
        const QList<Listed> listed = co_await offThread(std::move(list));
        for (const Listed& entry : listed) {
            const QString relative =
                folder.relative.isEmpty() ? entry.name : folder.relative + QLatin1Char('/') + entry.name;
            // Parents were tested when they were entered, so the name is the one segment left.
            if (excluded(entry.name))
                continue;
            if (entry.kind == EntryKind::Folder) {
                stack.append({folder.path + QLatin1Char('/') + entry.name, relative});
            } else if (entry.kind == EntryKind::File) {
                if (entry.outside)
                    refuse(QStringLiteral("A file left the selected backup folder."));
                names.check(relative);
                // Named: GCC 12 destroys temporaries of a co_yield expression twice.
                BackupEntry scanned{relative, folder.path + QLatin1Char('/') + entry.name, entry.size,
                                    entry.modified};
                co_yield scanned;
            }
        }
    }
}

QCoro::AsyncGenerator<QByteArray> BackupFiles::read(QString path) {
    auto open = [path] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                throw std::runtime_error("The file " + path.toStdString() + " is a link and is not read.");
            systemFailure("Unable to read", path, errno);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error("The path " + path.toStdString() + " is not a file.");
        }
        return fd;
    };
    const int opened = co_await offThread(std::move(open));
    // Shared with the reads in flight, so that a dropped stream closes the file only after them.
    const auto file = std::make_shared<Descriptor>(opened);
    for (;;) {
        auto next = [file, path] {
            QByteArray buffer(readChunkBytes, Qt::Uninitialized);
            for (;;) {
                const ssize_t n = ::read(file->fd, buffer.data(), size_t(buffer.size()));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    systemFailure("Unable to read", path, errno);
                buffer.truncate(n);
                return buffer;
            }
        };
        QByteArray chunk = co_await offThread(std::move(next));
        if (chunk.isEmpty())
            break;
        co_yield chunk;
    }
}

qint64 BackupFiles::smallStreamBytes() {
    return writeBatchBytes;
}

QCoro::Task<void> BackupFiles::write(QString destinationRoot, QString relativePath,
                                     QCoro::AsyncGenerator<QByteArray> chunks, bool smallStream) {
    validateRestorePath(relativePath);
    // The place's checks and the partial file's creation in one job.
    const auto prepare = [destinationRoot, relativePath] {
        WriteTarget place = prepareWrite(destinationRoot, relativePath);
        place.fd = ::open(QFile::encodeName(place.partial).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (place.fd < 0 && errno == EEXIST)
            refuse(QStringLiteral("A previous partial restore exists. Choose another destination."));
        if (place.fd < 0)
            systemFailure("Unable to create", place.partial, errno);
        return place;
    };
    // Moves a written partial file into place (after its last bytes and the close).
    const auto finish = [](const std::shared_ptr<Descriptor>& file, const WriteTarget& place, qint64 offset,
                           qint64 size, const QList<QByteArray>& last) {
        writeParts(file->fd, last, place.partial);
#ifdef Q_OS_LINUX
        // A small file is left to the system's own write-back, which gathers many of them: starting
        // it for each cost a restore of small files a sixth of its writing threads' time.
        if (offset > 0)
            ::sync_file_range(file->fd, off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
#endif
        if (file->close() != 0)
            systemFailure("Unable to write", place.partial, errno);
        if (kindOf(place.target) != EntryKind::Missing)
            refuse(QStringLiteral("Restore destination changed."));
        commitNewFile(place.partial, place.target);
    };

    // A small stream is read before its file is made: if it all fits in one batch, the file is
    // prepared, written, closed and moved by one job once its bytes are in, as each hop to the pool
    // and back costs more than all the work of a small file. Otherwise (and for any other stream)
    // the place comes first, and the file is written batch by batch while the rest comes.
    QList<QByteArray> batch;
    qint64 batchBytes = 0;
    std::exception_ptr failure;
    auto it = chunks.end();
    bool started = false;
    if (smallStream) {
        started = true;
        try {
            it = co_await chunks.begin();
            for (; it != chunks.end(); co_await ++it) {
                batch.append(*it);
                batchBytes += (*it).size();
                if (batchBytes >= writeBatchBytes)
                    break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (started && !failure && it == chunks.end()) {
        auto whole = [prepare, finish, last = std::move(batch), size = batchBytes] {
            const WriteTarget place = prepare();
            const auto file = std::make_shared<Descriptor>(place.fd);
            try {
                finish(file, place, 0, size, last);
            } catch (...) {
                // The partial file is ours (it was created exclusively): no trace of the failed
                // write stays.
                file->close();
                ::unlink(QFile::encodeName(place.partial).constData());
                throw;
            }
        };
        co_await offThread(std::move(whole));
        co_return;
    }

    // The place is checked (and its folders made) before the rest of the stream comes; its failure
    // is the one told.
    const WriteTarget place = co_await offThread(prepare);
    const auto file = std::make_shared<Descriptor>(place.fd);
    if (!started && !failure) {
        try {
            it = co_await chunks.begin();
            if (it != chunks.end()) {
                batch.append(*it);
                batchBytes += (*it).size();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Chunks are gathered into batches of writeBatchBytes, and each batch is written on a thread of
    // the file's own while the next one comes; the disk's write-back of what was written starts at
    // once, so a large restore does not leave the whole file waiting in memory. The last batch is
    // written by the job that closes and moves the file.
    // The file is closed once its bytes are handed to the system, as copying tools do: waiting for
    // each file on the disk held a large restore at the disk's flush rate.
    std::optional<SerialJobs> writing;
    if (!failure) {
        try {
            qint64 offset = 0;
            for (;;) {
                if (batchBytes >= writeBatchBytes) {
                    if (!writing)
                        writing.emplace(writeDepth);
                    auto put = [file, parts = std::exchange(batch, {}), offset, size = batchBytes,
                                partial = place.partial] {
                        writeParts(file->fd, parts, partial);
#ifdef Q_OS_LINUX
                        ::sync_file_range(file->fd, off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
#endif
                    };
                    offset += batchBytes;
                    batchBytes = 0;
                    co_await writing->add(std::move(put));
                }
                if (it == chunks.end())
                    break;
                co_await ++it;
                if (it == chunks.end())
                    break;
                batch.append(*it);
                batchBytes += (*it).size();
            }
            if (writing)
                co_await writing->drain();
            auto commit = [finish, file, place, offset, size = batchBytes, last = std::move(batch)] {
                finish(file, place, offset, size, last);
            };
            co_await offThread(std::move(commit));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A write still on its way finishes before the file is closed under it.
        if (writing) {
            try {
                co_await writing->drain();
            } catch (...) {
            }
        }
        // The partial file is ours (it was created exclusively): no trace of the failed write stays.
        auto cleanUp = [file, partial = place.partial] {
            file->close();
            ::unlink(QFile::encodeName(partial).constData());
        };
        co_await offThread(std::move(cleanUp));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<QString>> BackupFiles::pickDirectory() const {
    if (!selector_)
        refuse(QStringLiteral("Folder picking is not available on this system."));
    const QString noTitle;
    co_return co_await selector_->pickFolder(noTitle);
}

std::unique_ptr<FolderWatch> BackupFiles::changes(const QString& folder) {
    return std::make_unique<FolderWatch>(folder);
}

} // namespace cr
