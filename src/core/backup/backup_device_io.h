#pragma once

// This installation's backup identity: a random installation id and a proof only it knows, kept in
// the secure credential store and made once, under the session lock, so that processes starting at
// the same moment agree on one identity.

#include "core/backup/backup_plan.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace cr {

class ApiClient;
class SecureStorage;

struct BackupDeviceIdentity {
    QString installationId;
    QString proof;

    OrderedJson toJson() const; // installationId, proof
    bool operator==(const BackupDeviceIdentity&) const = default;
};

class BackupDevice {
public:
    static inline const QString storageKey = QStringLiteral("corvanedeploy.backup-device.v1");
    static inline const QString servicePath = QStringLiteral("/api/v1/native/backup-devices");

    explicit BackupDevice(SecureStorage* storage) : storage_(storage) {}

    // The stored identity, made and stored first when there is none. A stored entry that is not a
    // JSON object of strings fails and stays as it is.
    QCoro::Task<BackupDeviceIdentity> identity() const;
    QCoro::Task<QString> proof() const;
    // The workspace binding the service knows for this device, or none. The client's failures reach
    // the caller unchanged.
    QCoro::Task<std::optional<OrderedJson>> inspect(ApiClient& client) const;
    // Enrolls the device for the storage space; the enrollment object.
    QCoro::Task<OrderedJson> enroll(ApiClient& client, QString spaceId) const;

    // The platform sent on enrollment and written into manifests: "windows" or "linux".
    static QString platform();
    // The name sent on enrollment: the host name, cut to 120 characters, or "My <platform> device"
    // when empty.
    static QString deviceName(const QString& hostName);
    static QString deviceName();

private:
    static QCoro::Task<OrderedJson> send(ApiClient& client, OrderedJson body);
    QPointer<SecureStorage> storage_;
};

} // namespace cr
