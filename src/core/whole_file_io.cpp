#include "core/whole_file_io.h"

#include <QSaveFile>

namespace cr {

bool writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // Unbuffered: a buffered write that the system takes only in part (a full disk, a size limit)
    // fails only in commit's flush, which QSaveFile does not count, so it would still replace the
    // old file with the cut-off part.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace cr
