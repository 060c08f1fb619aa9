#pragma once

#include "core/providers.h"

#include <QObject>

namespace cr {

// Runs the due backup plans while watched. The scheduling itself arrives with the in-app scheduler;
// the root view already keeps this provider watched in the interface process.
class BackupScheduler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

inline const Provider<BackupScheduler> backupSchedulerProvider{
    QStringLiteral("backupScheduler"), [](ProviderRef&) { return makeShared<BackupScheduler>(); },
    /*autoDispose=*/true};

} // namespace cr
