#pragma once

// This installation's backup identity: a random installation id and a proof only it knows, kept in
// the secure credential store and made once, under the session lock, so that processes starting at
// the same moment agree on one identity.

#include "core/backup/backup_plan.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace cr {

class SecureStorage;

struct BackupDeviceIdentity {
    QString installationId;
    QString proof;

    OrderedJson toJson() const; // installationId, proof
    bool operator==(const BackupDeviceIdentity&) const = default;
};

// Sends an authenticated JSON POST to the service path and gives the reply's data; its failures
// reach the caller unchanged.
using BackupDeviceTransport = std::function<QCoro::Task<OrderedJson>(QString path, OrderedJson body)>;

class BackupDevice {
public:
    static inline const QString storageKey = QStringLiteral("corvanedeploy.backup-device.v1");
    static inline const QString servicePath = QStringLiteral("/api/v1/native/backup-devices");

    explicit BackupDevice(SecureStorage* storage) : storage_(storage) {}

    // The stored identity, made and stored first when there is none. A stored entry that is not a
    // JSON object of strings fails and stays as it is.
    QCoro::Task<BackupDeviceIdentity> identity() const;
    QCoro::Task<QString> proof() const;
    // The workspace binding the service knows for this device, or none.
    QCoro::Task<std::optional<OrderedJson>> inspect(BackupDeviceTransport send) const;
    // Enrolls the device for the storage space; the enrollment object.
    QCoro::Task<OrderedJson> enroll(BackupDeviceTransport send, QString spaceId) const;

    // The name sent on enrollment: the host name, cut to 120 characters, or a fixed name when empty.
    static QString deviceName(const QString& hostName);
    static QString deviceName();

private:
    QPointer<SecureStorage> storage_;
};

} // namespace cr
