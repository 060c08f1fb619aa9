#include "core/backup/commit_file_io.h"

#include "core/backup/backup_errors.h"

#include <QFile>

#ifdef _WIN32
#include <string>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cr {

#ifdef _WIN32
namespace commit_detail {
// commit_file_win.cpp
bool moveFileWithoutReplacing(const std::u16string& from, const std::u16string& to);
} // namespace commit_detail
#endif

namespace {
const QString commitRefused = QStringLiteral("Restore destination exists or cannot be committed.");

#ifndef _WIN32
int renameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int linkFile(const char* from, const char* to) {
    return ::link(from, to);
}
int unlinkFile(const char* path) {
    return ::unlink(path);
}

// The file system does not know the call at all (as opposed to refusing this one move).
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}
#endif
} // namespace

#ifndef _WIN32
namespace commit_detail {
MoveCalls systemMoveCalls() {
    return {renameNoReplace, linkFile, unlinkFile};
}
MoveCalls& moveCalls() {
    static MoveCalls calls = systemMoveCalls();
    return calls;
}
} // namespace commit_detail
#endif

void commitNewFile(const QString& source, const QString& destination) {
#ifdef _WIN32
    if (!commit_detail::moveFileWithoutReplacing(source.toStdU16String(), destination.toStdU16String()))
        refuse(commitRefused);
#else
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    const commit_detail::MoveCalls& calls = commit_detail::moveCalls();
    if (calls.renameNoReplace(from.constData(), to.constData()) == 0)
        return;
    if (!unsupported(errno))
        refuse(commitRefused);
    // Without an atomic no-replace rename, a hard link gives the same guarantee: it fails when the
    // name exists. File systems without hard links get the refusal, never a replacing rename.
    if (calls.link(from.constData(), to.constData()) != 0)
        refuse(commitRefused);
    // The destination holds the new content now; a source name that cannot be removed is only a
    // second name of the same file, so the move still counts as done.
    calls.unlink(from.constData());
#endif
}

} // namespace cr
