#pragma once

// The mail client's small shared rules: the mailbox's API base, the list address of the page's
// query keys, the unread rule, row texts and the folder order and grouping.

#include "core/session/live_session.h"
#include "core/url_form.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace cr::mail {

using Json = nlohmann::ordered_json;

// The text a JSON value shows as (numbers without a fraction as integers); empty for others.
QString text(const Json& value);
// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeComponent(const QString& text);

QString mailBase(const LiveSession& session);
// The cached list query's address for the page's query keys.
QString listAddress(const QString& base, const urlform::QueryItems& query);
// The position key as the page reads it: text that does not parse counts as 0.
int positionOf(const urlform::QueryItems& query);

bool mailIsUnread(const Json& message);
bool mailIsFlagged(const Json& message);
// The row's date: "09:05" today, "Mar 5" this year, "Mar 5 2024" before; empty when unreadable.
QString mailDate(const Json& receivedAt, const QDateTime& now = QDateTime::currentDateTime());
QString mailDate(const QDateTime& receivedAt, const QDateTime& now);
// receivedAt read once; invalid when missing or unreadable.
QDateTime receivedAt(const Json& value);
// The first person of "to" (sent) or "from".
Json mailPerson(const Json& message, bool sent);
QString mailPersonName(const Json& message, bool sent);
// The badge letter: the first grapheme of the trimmed name (else email), upper-cased; "?" without.
QString mailInitial(const Json& message, bool sent);
QString mailSubject(const Json& message);
// The API path of a message's thumbnail, or empty without one.
QString thumbnailPath(const QString& base, const Json& message);
QString thumbnailPath(const QString& base, const QString& messageId, const QString& blobId);

// Folders by role (inbox, drafts, sent, archive, junk, trash, others), then name, then id.
Json orderedMailFolders(const Json& folders);
// "Parent / Child" by parentId, stopping at a missing parent or a loop.
QString mailFolderPath(const Json& folder, const Json& folders);

// The folders as the page shows them: display order, split into primary folders and labels.
struct FolderGroups {
    Json shown = Json::array();
    Json primary = Json::array();
    Json labels = Json::array();
    QStringList primaryIds;
};
FolderGroups groupFolders(const Json& reply);

// The rows of the folder picker for a query: kinds "heading", "folder", "labels", "empty".
Json folderPickerRows(const Json& folders, const QStringList& primaryIds, const QString& query, bool labelsOpen);

} // namespace cr::mail
