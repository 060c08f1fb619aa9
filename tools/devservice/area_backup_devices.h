#pragma once

// Backup devices of the local service: inspect and enroll by installation id and proof.

#include "dev_service.h"

#include <QHash>
#include <QString>

#include <optional>

namespace devservice {

struct BackupDeviceRecord {
    QString proof;
    QString deviceId;
    QString workspacePublicId;
    QString workspaceName;
    QString name;
    QString platform;
};

struct BackupDevicesState {
    // Storage spaces that devices may enroll for, with the workspace they belong to.
    struct Space {
        QString workspacePublicId;
        QString workspaceName;
    };
    QHash<QString, Space> spaces{
        {QStringLiteral("space-1"), {QStringLiteral("1001"), QStringLiteral("Halvex Vazaz")}}};
    QHash<QString, BackupDeviceRecord> devices; // by installation id
    int nextDevice = 1;
    // When set, every call answers this data instead (for replies of the wrong shape).
    std::optional<Json> replyData;
};

BackupDevicesState& backupDevicesState(DevService& service);

} // namespace devservice
