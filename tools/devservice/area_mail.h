#pragma once

// The mail of the local service: every mailbox has the same folders (roles, labels, one nested
// label) and a large seeded inbox; the list is paged by position and searchable. Message fields that
// tests change are kept as overrides, so the 10,000 generated messages cost nothing until asked for.

#include "dev_service.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace devservice {

struct MailArea {
    static constexpr const char* key = "mail";

    static constexpr int pageSize = 50;
    // How many messages each folder holds, by folder id.
    QHash<QString, int> counts;
    // Keyword changes by message id ("$seen", "$flagged").
    QHash<QString, Json> keywords;
    // Messages added at the top of a folder since start, newest last.
    QHash<QString, QList<Json>> added;
    // Whether a list reply carries "canArrangeFolders" (the server's order is then kept).
    bool arrangeable = false;
    // Thumbnails of this many bytes (a PNG padded at its end); 0 gives a small real picture.
    int thumbnailBytes = 0;
    // The reply's folderLayout (null: none) and the personal layout saved over it.
    Json folderLayout;
    // Folders made with folder.create, and the order folder.order or folder.layout saved.
    QList<Json> createdFolders;
    QStringList folderOrder;
    // folder.create answers with a number as the new folder's id (as some servers do).
    bool numericFolderIds = false;
    // message.update: answered after this delay; the most answered at once; ids that fail (500).
    int updateDelayMs = 0;
    int updatesInFlight = 0;
    int maxUpdatesInFlight = 0;
    QSet<QString> failingUpdates;
    // Folders of these roles are left out of the mailbox.
    QSet<QString> hiddenRoles;
    // Messages moved out of a folder (by id), per folder.
    QHash<QString, QSet<QString>> removed;

    MailArea();
    Json folders() const;
    int unread(const QString& folderId) const;
    // The messages of a folder, newest first, filtered by search (case-insensitive) when given.
    int total(const QString& folderId, const QString& search) const;
    Json page(const QString& folderId, const QString& search, int position, int count) const;
    Json message(const QString& folderId, int index) const;
    void addMessage(const QString& folderId, Json message);
    // Finds a message by id in any folder: its folder and index, or an empty folder.
    QPair<QString, int> locate(const QString& id) const;
    // Applies one message.update body; false when the message or folder is unknown.
    bool update(const Json& body);
};

MailArea& mailArea(DevService& service);
// Sends "changed" on the event stream of a mailbox.
void announceMailChanged(DevService& service, const QString& workspace, const QString& mailbox);
// The picture a thumbnail answers with (PNG bytes).
QByteArray mailThumbnailBytes(int size);

} // namespace devservice
