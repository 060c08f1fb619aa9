#pragma once

// Storage spaces of the local service: objects kept on disk under the service's data folder, device
// backups registered from snapshot manifests, backup devices, and switches that spoil downloads or
// hold requests so that tests can act in the middle of a run.

#include "dev_service.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace devservice {

struct StoredVersion {
    QString versionId;
    QString file; // on disk
    qint64 size = 0;
    QString sha256;
    QString createdAt;
};

struct StoredObject {
    QString id;
    QString objectPath; // a folder's ends with "/"
    QString createdAt;
    bool isFolder = false;
    bool recycled = false;
    QList<StoredVersion> versions; // oldest first; the last is current
    const StoredVersion& current() const { return versions.last(); }
    // The last segment of the path.
    QString displayName() const;
    // id, objectPath, displayName, isFolder, sizeBytes, versionCount, checksumSha256, versionId,
    // createdAt
    Json toJson() const;
};

// Positions in a space's object list under one key (an id, a path, a version id): hints checked on
// every use, rebuilt whenever they no longer cover the list, so that a space of many thousands of
// objects is never searched from the start for each request.
struct ObjectIndex {
    QHash<QString, qsizetype> at;
    // The list's length and its last object's id when the index was last complete (a removal
    // followed by an append keeps the length, not the last id); covers -1: build it anew.
    qsizetype covers = -1;
    QString lastId;
    void invalidate() {
        at.clear();
        covers = -1;
    }
};

struct StorageSpace {
    QList<StoredObject> objects;
    ObjectIndex byId, byPath, byVersion;
    QList<Json> backups; // device-backup records in registration order
    QList<Json> shares;  // share links in creation order
    Json billing;
};

class StorageState {
public:
    // DropMidBody: the connection breaks off after half of the body.
    enum class DownloadFault { None, WrongByte, ExtraByte, MissingByte, DropMidBody };

    // A space, created with a working storage allowance on first use.
    StorageSpace& space(const QString& spaceId);
    StoredObject* object(const QString& spaceId, const QString& id);
    StoredObject* objectAt(const QString& spaceId, const QString& objectPath);
    // The object holding that version, and the version itself; null when no object has it.
    StoredObject* objectOfVersion(const QString& spaceId, const QString& versionId,
                                  const StoredVersion** version);
    // Stores bytes under a path (a new version when the path exists); the object as listed.
    Json putBytes(const QString& spaceId, const QString& objectPath, const QByteArray& bytes);
    // Registers a stored manifest as a device backup; the record, or an error text.
    Json registerBackup(const QString& spaceId, const QString& objectId, const QString& versionId,
                        const QString& deviceName, const QString& userId, QString* error);

    // The next `count` downloads of object content (any download path) are spoiled.
    void spoilDownloads(DownloadFault fault, int count = 1) {
        downloadFault = fault;
        spoilCount = count;
        spoilObjectId.clear();
    }
    // The same for the downloads of one object only.
    void spoilDownloadsOf(const QString& objectId, DownloadFault fault, int count = 1) {
        spoilDownloads(fault, count);
        spoilObjectId = objectId;
    }
    // Holds the next request of that method whose path begins with the prefix (after its body has
    // arrived) until releaseHeld(); held() tells how many wait.
    void holdNext(const QByteArray& method, const QString& pathPrefix) { holds.append({method, pathPrefix}); }
    void releaseHeld();
    int heldCount() const { return int(heldRequests.size()); }

    // Uploads larger than this are refused with 413 (0: no limit).
    qint64 maxUploadBytes = 0;

    // Added to the clock for creation times (tests age objects with it).
    qint64 clockOffsetMs = 0;
    QString now() const;
    // The last time now() formatted: uploads come many to a millisecond.
    mutable qint64 nowMs = -1;
    mutable QString nowText;

    QString dataDir;
    QString objectsDir;   // made once, not for every upload
    QString objectsDirOf; // the data folder objectsDir was made in
    QHash<QString, StorageSpace> spaces;
    DownloadFault downloadFault = DownloadFault::None;
    int spoilCount = 0;
    QString spoilObjectId; // empty: any object
    struct Hold {
        QByteArray method;
        QString pathPrefix;
    };
    QList<Hold> holds;
    QList<std::function<void()>> heldRequests;
    int uploadCount = 0;
};

StorageState& storageState(DevService& service);

} // namespace devservice
