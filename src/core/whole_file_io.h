#pragma once

// Replaces a file with new content in one step: readers see the old file or the whole new one,
// never a part, and a write the system takes only in part leaves the old file as it was.

#include <QByteArray>
#include <QString>

namespace cr {

// False when the file could not be written whole; the old file, if any, is untouched then.
bool writeWholeFile(const QString& path, const QByteArray& bytes);

} // namespace cr
