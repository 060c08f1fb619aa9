/*
 * Finds the per-user data folder through QStandardPaths, with a fixed folder under the home
 * directory when Qt names none, and creates missing directories whenever a path is requested.
 */
#include "core/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace cr {

QString appSupportDir() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/corvane-ridira");
    QDir().mkpath(dir);
    return dir;
}

QString appSupportPath(const QString& relative) {
    const QString path = QDir(appSupportDir()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

} // namespace cr
