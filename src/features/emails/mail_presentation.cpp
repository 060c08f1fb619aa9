/*
 * Turns mail JSON and page query keys into the texts, addresses and folder lists that are
 * displayed or requested. Nothing here keeps state between calls. Values of an unexpected type
 * mostly fall back to an empty or fixed text, with text() as the common reader of JSON values. For
 * folders, groupFolders() picks the order and splits primary folders from labels, and
 * folderPickerRows() filters folders into rows by a list of primary ids.
 */
#include "features/emails/mail_presentation.h"

#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace cr::mail {

QString text(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number()) {
        // A whole number sent as 3.0 reads as "3" and 2.5 as "2.5". The 1e15 bound keeps the cast
        // to qint64 within range.
        const double d = value.get<double>();
        return d == std::floor(d) && std::abs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d);
    }
    return {};
}

QString encodeComponent(const QString& text) {
    // Qt already leaves letters, digits and - . _ ~ alone; the list adds the rest. A slash is
    // encoded, so "a/b" becomes "a%2Fb" and stays one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}

QString mailBase(const LiveSession& session) {
    return QStringLiteral("/api/v1/native/mail/workspaces/") + session.workspace + QStringLiteral("/mailboxes/") +
           encodeComponent(session.mailbox);
}

int positionOf(const urlform::QueryItems& query) {
    bool ok = false;
    const int p = urlform::queryValue(query, QStringLiteral("position")).value_or(QString()).toInt(&ok);
    // Missing, unparsable and negative positions all become 0, so "-5" and "abc" both mean the
    // start of the list.
    return ok && p > 0 ? p : 0;
}

// folderId wins over folder, and with neither the inbox role is used. Keys are written in a fixed
// order and position is written even when 0, so queries that differ only in key order or in
// leaving out position=0 get the same address.
QString listAddress(const QString& base, const urlform::QueryItems& query) {
    urlform::QueryItems items;
    const auto folderId = urlform::queryValue(query, QStringLiteral("folderId"));
    if (folderId && !folderId->isEmpty())
        items.append({QStringLiteral("folderId"), *folderId});
    else {
        const QString folder = urlform::queryValue(query, QStringLiteral("folder")).value_or(QString());
        items.append({QStringLiteral("folderRole"), folder.isEmpty() ? QStringLiteral("inbox") : folder});
    }
    items.append({QStringLiteral("position"), QString::number(positionOf(query))});
    const QString search = urlform::queryValue(query, QStringLiteral("search")).value_or(QString());
    if (!search.isEmpty())
        items.append({QStringLiteral("search"), search});
    return urlform::formatLocation(base, items);
}

bool mailIsUnread(const Json& message) {
    if (!message.is_object())
        return true;
    const auto kw = message.find("keywords");
    if (kw == message.end() || !kw->is_object())
        return true;
    const auto seen = kw->find("$seen");
    // Only a boolean true counts as read; a missing or odd value leaves the message unread.
    return !(seen != kw->end() && seen->is_boolean() && seen->get<bool>());
}

// The default is the reverse of mailIsUnread(): without a boolean true the message is not flagged.
bool mailIsFlagged(const Json& message) {
    if (!message.is_object())
        return false;
    const auto kw = message.find("keywords");
    if (kw == message.end() || !kw->is_object())
        return false;
    const auto f = kw->find("$flagged");
    return f != kw->end() && f->is_boolean() && f->get<bool>();
}

QDateTime receivedAt(const Json& value) {
    if (!value.is_string())
        return {};
    return QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
}

QString mailDate(const Json& value, const QDateTime& now) {
    return mailDate(receivedAt(value), now);
}

QString mailDate(const QDateTime& at, const QDateTime& now) {
    if (!at.isValid())
        return {};
    // Both times go to local time before their days are compared, so at 00:30 a message from 23:30
    // shows its date and not its hour.
    const QDateTime local = at.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return local.toString(QStringLiteral("HH:mm"));
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QString out = QString::fromLatin1(months[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
    if (day.year() != today.year())
        out += QLatin1Char(' ') + QString::number(day.year());
    return out;
}

Json mailPerson(const Json& message, bool sent) {
    if (!message.is_object())
        return nullptr;
    const auto list = message.find(sent ? "to" : "from");
    if (list == message.end() || !list->is_array() || list->empty() || !(*list)[0].is_object())
        return nullptr;
    return (*list)[0];
}

QString mailPersonName(const Json& message, bool sent) {
    const Json person = mailPerson(message, sent);
    if (person.is_object()) {
        const QString name = text(person.value("name", Json()));
        if (!name.isEmpty())
            return name;
        const QString email = text(person.value("email", Json()));
        if (!email.isEmpty())
            return email;
    }
    return sent ? QStringLiteral("No recipients") : QStringLiteral("Unknown sender");
}

QString mailInitial(const Json& message, bool sent) {
    const Json person = mailPerson(message, sent);
    QString source;
    if (person.is_object()) {
        source = text(person.value("name", Json())).trimmed();
        if (source.isEmpty())
            source = text(person.value("email", Json())).trimmed();
    }
    if (source.isEmpty())
        return QStringLiteral("?");
    // Cutting at a grapheme boundary keeps an accent or a joined emoji with its base character.
    // Upper-casing may lengthen the text: "ß" becomes "SS".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = finder.toNextBoundary();
    const QString first = source.left(end > 0 ? end : 1).toUpper();
    return first.isEmpty() ? QStringLiteral("?") : first;
}

QString mailSubject(const Json& message) {
    const QString subject = message.is_object() ? text(message.value("subject", Json())) : QString();
    return subject.isEmpty() ? QStringLiteral("(No subject)") : subject;
}

QString thumbnailPath(const QString& base, const Json& message) {
    if (!message.is_object())
        return {};
    const auto thumb = message.find("thumbnail");
    if (thumb == message.end() || !thumb->is_object())
        return {};
    return thumbnailPath(base, text(message.value("id", Json())), text(thumb->value("blobId", Json())));
}

QString thumbnailPath(const QString& base, const QString& messageId, const QString& blobId) {
    return base + QStringLiteral("/messages/") + encodeComponent(messageId) + QStringLiteral("/attachments/") +
           encodeComponent(blobId);
}

namespace {
int roleRank(const Json& folder) {
    static const char* const roles[] = {"inbox", "drafts", "sent", "archive", "junk", "trash"};
    const QString role = text(folder.value("role", Json()));
    for (int i = 0; i < 6; ++i)
        if (role == QLatin1String(roles[i]))
            return i;
    return 6;
}
} // namespace

Json orderedMailFolders(const Json& folders) {
    Json out = Json::array();
    if (!folders.is_array())
        return out;
    std::vector<Json> list;
    for (const auto& f : folders)
        if (f.is_object())
            list.push_back(f);
    // Rank, lower-cased name and id text are compared in turn. Ids compare as text, so "10" comes
    // before "9"; folders equal in all three keep their given order.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        const int ra = roleRank(a), rb = roleRank(b);
        if (ra != rb)
            return ra < rb;
        const QString na = text(a.value("name", Json())).toLower(), nb = text(b.value("name", Json())).toLower();
        if (na != nb)
            return na < nb;
        return text(a.value("id", Json())) < text(b.value("id", Json()));
    });
    for (auto& f : list)
        out.push_back(std::move(f));
    return out;
}

// Climbs from the folder to its parents, putting each name in front. folder must be an object, as
// value() throws on other types.
QString mailFolderPath(const Json& folder, const Json& folders) {
    QStringList names{text(folder.value("name", Json()))};
    QStringList seen{text(folder.value("id", Json()))};
    Json parent = folder.value("parentId", Json());
    while (!parent.is_null() && folders.is_array()) {
        const QString pid = text(parent);
        // seen starts with the folder itself, so a loop ends: with A under B and B under A, the
        // path of A is "B / A".
        if (pid.isEmpty() || seen.contains(pid))
            break;
        const Json* found = nullptr;
        for (const auto& f : folders)
            if (f.is_object() && text(f.value("id", Json())) == pid) {
                found = &f;
                break;
            }
        if (!found)
            break;
        seen << pid;
        names.prepend(text(found->value("name", Json())));
        parent = found->value("parentId", Json());
    }
    return names.join(QStringLiteral(" / "));
}

FolderGroups groupFolders(const Json& reply) {
    FolderGroups groups;
    if (!reply.is_object())
        return groups;
    const Json raw = reply.value("folders", Json::array());
    Json shown = Json::array();
    // The key's presence decides, not its value: with it the reply's order is kept, without it the
    // folders are sorted here.
    if (reply.contains("canArrangeFolders")) {
        if (raw.is_array())
            for (const auto& f : raw)
                if (f.is_object())
                    shown.push_back(f);
    } else
        shown = orderedMailFolders(raw);
    const Json layout = reply.value("folderLayout", Json());
    const bool listed = layout.is_object() && layout.contains("primaryFolderIds") && layout["primaryFolderIds"].is_array();
    if (listed)
        for (const auto& id : layout["primaryFolderIds"])
            groups.primaryIds << text(id);
    for (const auto& f : shown) {
        const QString id = text(f.value("id", Json()));
        // With a list of primary ids only membership counts, and a folder with a role but not on
        // the list becomes a label. Without one, having a role makes a folder primary.
        const bool primary = listed ? groups.primaryIds.contains(id) : !text(f.value("role", Json())).isEmpty();
        (primary ? groups.primary : groups.labels).push_back(f);
    }
    // Without a list the ids are taken from the result, so callers can pass primaryIds on in
    // either case.
    if (!listed)
        for (const auto& f : groups.primary)
            groups.primaryIds << text(f.value("id", Json()));
    groups.shown = std::move(shown);
    return groups;
}

Json folderPickerRows(const Json& folders, const QStringList& primaryIds, const QString& query, bool labelsOpen) {
    Json rows = Json::array();
    rows.push_back({{"kind", "heading"}, {"text", "Primary folders"}});
    Json labels = Json::array();
    int matched = 0;
    const QString q = query.toLower();
    for (const auto& f : folders) {
        if (!f.is_object() || !text(f.value("name", Json())).toLower().contains(q))
            continue;
        ++matched;
        const Json unread = f.value("unreadEmails", Json(0));
        const qint64 count = unread.is_number() ? qint64(unread.get<double>()) : 0;
        Json row = {{"kind", "folder"},
                    {"id", text(f.value("id", Json())).toStdString()},
                    {"text", text(f.value("name", Json())).toStdString()},
                    {"detail", (QString::number(count) + QStringLiteral(" unread")).toStdString()}};
        // Labels are held back so that they follow the primary rows whatever the order of folders.
        if (primaryIds.contains(text(f.value("id", Json()))))
            rows.push_back(std::move(row));
        else
            labels.push_back(std::move(row));
    }
    if (!labels.empty()) {
        rows.push_back({{"kind", "labels"}, {"text", "Labels"}, {"open", labelsOpen}});
        // A search opens the labels even when they are closed; otherwise a match among them would
        // be hidden behind the heading.
        if (labelsOpen || !query.isEmpty())
            for (auto& l : labels)
                rows.push_back(std::move(l));
    }
    // matched counts labels too, so this row appears only when neither group has a match; the
    // first heading stays.
    if (matched == 0)
        rows.push_back({{"kind", "empty"}, {"text", "No matching folders."}});
    return rows;
}

} // namespace cr::mail
