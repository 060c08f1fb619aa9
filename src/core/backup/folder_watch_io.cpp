/*
 * Keeps a set of inotify watches in step with a folder tree and turns kernel events into signals.
 * walk() adds watches on the thread pool, then records them in paths_ and rootWatch_ on the
 * object's own thread, where readEvents() uses them to turn a descriptor back into a path. Events
 * can therefore arrive for a descriptor that paths_ does not hold yet; rescan_ then asks for
 * another walk from the root once no walk is running. Losing the root, or reaching a system limit,
 * leads to end(), after which events and late walk results are ignored.
 */
#include "core/backup/folder_watch_io.h"

#include "core/backup/backup_files_io.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cr {

namespace {
// The last two flags make the add fail when the path has meanwhile become a file or a link, so
// only a real folder gets a watch.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

struct WalkResult {
    QVector<QPair<int, QString>> watches;
    bool limitReached = false;
    bool rootFailed = false;
};

// Adds a watch to every folder from start downwards without following links. Runs on the thread
// pool: the descriptor is kept open by the shared state for as long as the walk runs.
WalkResult addWatches(int fd, const QString& start, bool isRoot) {
    WalkResult result;
    QVector<QString> stack{start};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        const QByteArray native = QFile::encodeName(folder);
        // The watch must come before the listing: a subfolder created after this call raises an
        // event, and one created earlier is found by readdir(). Listing first would leave a gap in
        // which a new folder is missed.
        const int wd = ::inotify_add_watch(fd, native.constData(), watchMask);
        if (wd < 0) {
            // Running out of watches or memory would hit the remaining folders as well, so the
            // walk stops here; other errors cost only the one folder.
            if (errno == ENOSPC || errno == ENOMEM) {
                result.limitReached = true;
                return result;
            }
            if (isRoot && folder == start)
                result.rootFailed = true;
            continue; // vanished or unreadable meanwhile
        }
        result.watches.append({wd, folder});
        DIR* dir = ::opendir(native.constData());
        if (!dir)
            continue;
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isDir = entry->d_type == DT_DIR;
            // Some file systems do not fill in the entry type. lstat() settles it without
            // following a link, so a link to a folder is still left out.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                const QByteArray child = native + '/' + name;
                isDir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir)
                stack.append(folder + QLatin1Char('/') + QFile::decodeName(name));
        }
        ::closedir(dir);
    }
    return result;
}
} // namespace

// Owns the descriptor and closes it with the last reference. Walks share it, so a pool thread
// cannot end up adding watches to a descriptor number that was closed and reused.
struct FolderWatch::Inotify {
    int fd = -1;
    ~Inotify() {
        if (fd >= 0)
            ::close(fd);
    }
};

// cleanPath() drops a trailing slash, which the later comparisons with folder_ and the joined
// child paths rely on. The descriptor is non-blocking because readEvents() reads until nothing is
// left.
FolderWatch::FolderWatch(QString folder, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(std::move(folder))), inotify_(std::make_shared<Inotify>()) {
    inotify_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    struct stat st;
    if (inotify_->fd < 0 || ::lstat(QFile::encodeName(folder_).constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        // Listeners connect after construction: tell them on the next turn.
        QTimer::singleShot(0, this, &FolderWatch::end);
        return;
    }
    notifier_ = new QSocketNotifier(inotify_->fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    walk(folder_);
}

FolderWatch::~FolderWatch() = default;

// The flag is set first, so a second call does nothing. The notifier is switched off before the
// descriptor may close, and the signal comes last, when the state is already consistent for
// listeners.
void FolderWatch::end() {
    if (ended_)
        return;
    ended_ = true;
    if (notifier_)
        notifier_->setEnabled(false);
    inotify_.reset(); // a walk still running keeps its own reference
    paths_.clear();
    Q_EMIT finished();
}

void FolderWatch::walk(const QString& path) {
    if (ended_)
        return;
    // Counts walks under way, as several can overlap when folders appear quickly. Only the one
    // that brings it back to 0 may start the pending rescan or emit settled().
    ++walking_;
    const bool isRoot = path == folder_;
    auto* watcher = new QFutureWatcher<WalkResult>(this);
    connect(watcher, &QFutureWatcher<WalkResult>::finished, this, [this, watcher, isRoot] {
        watcher->deleteLater();
        --walking_;
        if (ended_)
            return;
        const WalkResult result = watcher->result();
        for (const auto& [wd, folder] : result.watches) {
            // inotify returns the same descriptor for a folder that is already watched, so a
            // repeated walk overwrites its entry instead of adding a second one.
            paths_.insert(wd, folder);
            if (folder == folder_)
                rootWatch_ = wd;
        }
        if (result.limitReached || (isRoot && result.rootFailed)) {
            end();
            return;
        }
        if (walking_ == 0 && rescan_) {
            // Events came from folders whose watch was not known yet, or the queue overflowed.
            rescan_ = false;
            walk(folder_);
            return;
        }
        if (walking_ == 0)
            Q_EMIT settled();
    });
    watcher->setFuture(
        QtConcurrent::run([state = inotify_, path, isRoot] { return addWatches(state->fd, path, isRoot); }));
}

// Drops the watches of folder and of everything below it. Each removal also queues an IN_IGNORED
// event, whose later paths_.remove() finds nothing and does no harm.
void FolderWatch::forget(const QString& folder) {
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (pathInside(*it, folder, /*allowSame=*/true)) {
            ::inotify_rm_watch(inotify_->fd, it.key());
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatch::readEvents() {
    if (ended_ || !inotify_)
        return;
    // A listener may delete this object from inside changed().
    const QPointer<FolderWatch> self(this);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(inotify_->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Covers the drained queue as well: the non-blocking read then fails with EAGAIN.
        if (n <= 0)
            return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length, and len counts the padded name field. With a 16-byte header
            // and len 16, the next record starts 32 bytes further on.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // This must be tested before any descriptor comparison: an overflow event carries
            // descriptor -1, which is also the value of rootWatch_ until the first walk has
            // delivered its result.
            if (event->mask & IN_Q_OVERFLOW) {
                ++overflows_;
                // Events were lost, among them perhaps new folders: report a change and walk again.
                Q_EMIT changed();
                if (!self || ended_)
                    return;
                if (walking_ > 0)
                    rescan_ = true;
                else
                    walk(folder_);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                paths_.remove(event->wd);
                if (event->wd == rootWatch_) {
                    end();
                    return;
                }
                continue;
            }
            if (event->wd == rootWatch_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
                Q_EMIT changed();
                if (!self)
                    return;
                end();
                return;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                continue; // the parent's own event has reported it
            Q_EMIT changed();
            if (!self || ended_)
                return;
            if ((event->mask & IN_ISDIR) && (event->mask & IN_MOVED_FROM)) {
                // A folder moved away: its watches (and those below it) would report from outside.
                const auto parent = paths_.constFind(event->wd);
                if (parent != paths_.constEnd())
                    forget(*parent + QLatin1Char('/') + QFile::decodeName(event->name));
            }
            // A folder may arrive with content already in it, so the whole subtree is walked. If
            // the parent's path is still unknown, no child path can be built and a walk from the
            // root has to find it.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                const auto it = paths_.constFind(event->wd);
                if (it == paths_.constEnd())
                    rescan_ = true;
                else
                    walk(*it + QLatin1Char('/') + QFile::decodeName(event->name));
            }
        }
        // With a walk still running the flag stays set, and that walk's completion handler acts on
        // it.
        if (rescan_ && walking_ == 0) {
            rescan_ = false;
            walk(folder_);
        }
    }
}

} // namespace cr
