#pragma once

// The local-file side of backups, and the writer of every download into a folder the user picked:
// folder scans, safe reading, folder watching, the folder picker and a writer that never overwrites.

#include "core/backup/folder_watch_io.h"
#include "core/native/native_components.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace cr {

// One scanned file.
struct BackupEntry {
    QString relativePath; // below the scanned folder, "/" between segments
    QString absolutePath; // as listed under the scanned folder
    std::int64_t size = 0;
    std::int64_t modified = 0; // milliseconds since the epoch

    bool operator==(const BackupEntry&) const = default;
};

class BackupFiles {
public:
    explicit BackupFiles(FileSelector* selector = nullptr) : selector_(selector) {}

    // Every file to back up below root, depth first, links skipped, excluded names (and everything
    // below an excluded folder) left out. Refuses the whole scan when a file could not be restored
    // under its name (a name that validateRestorePath refuses, or two names that differ only in case).
    static QCoro::AsyncGenerator<BackupEntry> scan(QString root, QStringList excludes);
    // The file's content in chunks; a link is not followed.
    static QCoro::AsyncGenerator<QByteArray> read(QString path);
    // Writes a new file destinationRoot/relativePath from the chunks, through a partial file that is
    // moved into place only after the last chunk; never replaces anything. The place is checked
    // before the first chunk is asked for, unless smallStream is set: a stream known to be small
    // (a restored file of a known size) is read whole first, then checked, written and moved in one
    // step.
    static QCoro::Task<void> write(QString destinationRoot, QString relativePath,
                                   QCoro::AsyncGenerator<QByteArray> chunks, bool smallStream = false);
    // The largest stream write takes whole with smallStream.
    static qint64 smallStreamBytes();
    // The chosen folder, or none when the user cancelled.
    QCoro::Task<std::optional<QString>> pickDirectory() const;
    // Change signals for everything below folder; the caller owns the watch.
    static std::unique_ptr<FolderWatch> changes(const QString& folder);

    static inline const QString partialSuffix = QStringLiteral(".corvanedeploy-partial");

private:
    QPointer<FileSelector> selector_;
};

// Throws the refusal "Invalid path in backup snapshot." for a relative path that must not be restored.
void validateRestorePath(const QString& relativePath);

// Whether path lies inside folder (or is folder, when allowSame), compared segment by segment after
// both are made absolute and clean; "/a/b2" is not inside "/a/b".
bool pathInside(const QString& path, const QString& folder, bool allowSame = false);

} // namespace cr
