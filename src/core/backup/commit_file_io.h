#pragma once

#include <QString>

namespace cr {

// Moves the file source to destination only when nothing exists at destination; the check and the
// move are one step of the file system, so a file that appears meanwhile is never replaced. Throws
// the refusal "Restore destination exists or cannot be committed." when the destination exists or
// the file system cannot move without replacing.
void commitNewFile(const QString& source, const QString& destination);

namespace commit_detail {
// The system calls behind the move, replaceable so that tests can stand in for file systems that
// lack one of them. Each returns 0 or sets errno and returns -1.
struct MoveCalls {
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};
MoveCalls& moveCalls();
MoveCalls systemMoveCalls();
} // namespace commit_detail

} // namespace cr
