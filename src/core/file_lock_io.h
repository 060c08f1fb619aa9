#pragma once

// An exclusive lock on a file shared by every process of the user (flock). Taking it may block for
// as long as another process holds it, so the wait runs on a worker thread and the event loop goes on.

#include <QCoroTask>
#include <QString>

namespace cr {

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Opens (creating it) the file for appending and waits, without a time limit, for the lock.
    static QCoro::Task<FileLock> acquire(QString path);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace cr
