// The mailbox list, thumbnails and the switch that announces a change.
#include "area_mail.h"

#include "area_mail_contacts.h"
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "area_session.h"

#include <QDateTime>
#include <QTimer>
#include <QtEndian>

namespace devservice {

namespace {

// An id as text: a created folder's may be a number, and a test's message may have none.
QString mailIdText(const Json& item) {
    // An item that is not an object, or that has no id, gives an empty text. A number such as 7001
    // goes through dump and becomes "7001", so it can be compared with ids that arrive as text in
    // a query or a command.
    const Json id = item.is_object() ? item.value("id", Json()) : Json();
    return id.is_string() ? QString::fromStdString(id.get<std::string>())
           : id.is_null() ? QString()
                          : QString::fromStdString(id.dump());
}

// message() picks from these tables with a fixed modulus: ten subjects, five senders and five
// previews. Shortening one without changing its modulus would read past its end.
const char* const subjects[] = {"Invoice for March",      "Build failed on main",   "Welcome aboard",
                                "Quarterly report",       "Lunch on Friday?",       "Your domain renews soon",
                                "Re: Database migration", "Photos from the launch", "Password changed",
                                "Meeting notes"};
const char* const senders[][2] = {{"Meera Iyer", "meera@clients.example"},
                                  {"Ravi Kumar", "ravi.kumar@halvex.example"},
                                  {"", "alerts@ridira.example"},
                                  {"Émile Durand", "emile@durand.example"},
                                  {"Lena Ostrova", "lena@ostrova.example"}};
const char* const previews[] = {"Please find the details attached.", "The pipeline stopped at step 3.",
                                "We are glad to have you with us.", "Numbers are up again this quarter.",
                                "The usual place at one?"};

// The CRC-32 that PNG chunks carry, worked out bit by bit: the register starts with all bits set,
// the low bit decides whether the reflected polynomial is mixed in, and the result is inverted at
// the end. A table is not worth it for one small picture.
quint32 crc32(const QByteArray& bytes) {
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

// Builds one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data together, so the two are taken from different arrays. Empty data
// still gives 12 bytes, as for IEND. The type must have four characters, because exactly four
// bytes are read from it.
QByteArray chunk(const char* type, const QByteArray& data) {
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, 0);
    qToBigEndian<quint32>(crc32(body), crc.data());
    return out + body + crc;
}

} // namespace

// Draws a 96 by 96 gradient, wraps it as a PNG and pads it when a larger size is asked for. The
// pixels do not depend on the size, so two calls differ only in their padding.
QByteArray mailThumbnailBytes(int size) {
    const int w = 96, h = 96;
    QByteArray header(13, 0);
    qToBigEndian<quint32>(w, header.data());
    qToBigEndian<quint32>(h, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte, and 0 means the pixels follow unfiltered.
        // Without it every row would be one byte short and the picture could not be decoded.
        raw.append('\0');
        for (int x = 0; x < w; ++x) {
            // The factors keep each colour inside one byte for the 96 columns and rows: red runs
            // from 40 to 230, green from 120 to 215 and blue from 200 down to 105. A larger
            // picture would need other factors.
            raw.append(char(40 + x * 2));
            raw.append(char(120 + y));
            raw.append(char(200 - x));
        }
    }
    // qCompress puts a four-byte length before the zlib stream. IDAT must hold the bare stream, so
    // those four bytes are cut off.
    const QByteArray zlib = qCompress(raw).mid(4);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
                     chunk("IEND", {});
    // The zeros go after IEND, where the picture has already ended, so its chunks and checksums
    // stay valid. A size at or below the real length changes nothing; the picture is never cut.
    if (size > png.size())
        png.append(QByteArray(size - png.size(), '\0'));
    return png;
}

// These are only numbers: a count of 40 for "sent" means the ids "sent-0" to "sent-39" exist, and
// message() makes each one when asked. A folder without an entry counts as 0.
MailArea::MailArea() {
    counts = {{"inbox", 10000}, {"drafts", 3},  {"sent", 40},       {"archive", 200}, {"junk", 0},
              {"trash", 5},     {"lbl-clients", 12}, {"lbl-acme", 4}, {"lbl-receipts", 30}};
}

// Builds the list anew on each call, in an order that matters: hidden roles are dropped, created
// folders are added, the saved order is applied over both, and the unread numbers are filled in
// last on what remains. Callers get their own copy, so changing it does not change the mailbox.
Json MailArea::folders() const {
    Json list = Json::parse(R"([
        {"id":"lbl-receipts","name":"Receipts","role":null,"parentId":null},
        {"id":"trash","name":"Trash","role":"trash","parentId":null},
        {"id":"sent","name":"Sent","role":"sent","parentId":null},
        {"id":"inbox","name":"Inbox","role":"inbox","parentId":null},
        {"id":"lbl-acme","name":"Acme","role":null,"parentId":"lbl-clients"},
        {"id":"drafts","name":"Drafts","role":"drafts","parentId":null},
        {"id":"archive","name":"Archive","role":"archive","parentId":null},
        {"id":"junk","name":"Junk","role":"junk","parentId":null},
        {"id":"lbl-clients","name":"Clients","role":null,"parentId":null}])");
    if (!hiddenRoles.isEmpty()) {
        Json kept = Json::array();
        // Folders without a role, such as the labels, always stay; only a role text can be hidden.
        for (const auto& f : list)
            if (!f["role"].is_string() || !hiddenRoles.contains(QString::fromStdString(f["role"].get<std::string>())))
                kept.push_back(f);
        list = kept;
    }
    for (const auto& f : createdFolders)
        list.push_back(f);
    // A created folder's id may be a number.
    const auto folderIdText = [](const Json& id) {
        // folder.order turns ids into text in the same way, so a created folder with the number
        // 7001 is found in the saved order as "7001".
        return QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
    };
    // Folders named in the saved order come first and the others follow in their list order. With
    // "sent" and "inbox" saved, the list starts with those two and goes on with Receipts and
    // Trash. A saved id that no folder has is passed over, and a folder created after the order
    // was saved still appears, at the end.
    if (!folderOrder.isEmpty()) {
        Json ordered = Json::array();
        for (const QString& id : folderOrder)
            for (const auto& f : list)
                if (folderIdText(f["id"]) == id)
                    ordered.push_back(f);
        for (const auto& f : list)
            if (!folderOrder.contains(folderIdText(f["id"])))
                ordered.push_back(f);
        list = ordered;
    }
    for (auto& f : list) {
        const QString id = folderIdText(f["id"]);
        f["unreadEmails"] = unread(id);
    }
    return list;
}

int MailArea::unread(const QString& folderId) const {
    // Generated messages are unread at every third index; overrides and added messages are counted
    // one by one, so a list reply never walks a large folder.
    const int generated = counts.value(folderId);
    // Rounds up, because index 0 is unread too: 10000 messages give 3334, 40 give 14 and an empty
    // folder gives 0.
    int n = (generated + 2) / 3;
    const QString prefix = folderId + QLatin1Char('-');
    for (auto it = keywords.cbegin(); it != keywords.cend(); ++it) {
        // Overrides of all folders share one map, so only ids made of this folder's id, a dash and
        // a generated index are taken here. Overrides of added messages are left to the last loop,
        // which would otherwise count them twice.
        if (!it.key().startsWith(prefix))
            continue;
        bool ok = false;
        const int i = it.key().mid(prefix.size()).toInt(&ok);
        if (!ok || i < 0 || i >= generated)
            continue;
        const bool wasUnread = i % 3 == 0;
        const bool isUnread = !it.value().value("$seen", false);
        // Only the difference to the generated state is added: marking "inbox-3" read gives -1,
        // marking "inbox-4" unread gives +1, and an override that repeats the generated state
        // gives 0.
        n += int(isUnread) - int(wasUnread);
    }
    // Generated messages that were moved away are still in the count above, so each is taken off
    // with the state it has by now. If "inbox-3" was read first and then moved, the loop above
    // already took 1 off and this one takes off nothing.
    for (const QString& id : removed.value(folderId)) {
        bool ok = false;
        const int i = id.mid(prefix.size()).toInt(&ok);
        if (!id.startsWith(prefix) || !ok || i < 0 || i >= generated)
            continue;
        const bool unreadNow = keywords.contains(id) ? !keywords.value(id).value("$seen", false) : i % 3 == 0;
        n -= unreadNow ? 1 : 0;
    }
    // Here an override wins over the message's own keywords, and a message without "$seen" counts
    // as unread. A message that was moved in keeps its old id, so "inbox-3" can be counted in
    // "archive".
    for (const auto& m : added.value(folderId)) {
        const QString id = QString::fromStdString(m.value("id", std::string()));
        if (removed.value(folderId).contains(id))
            continue;
        const Json kw = keywords.contains(id) ? keywords.value(id) : m.value("keywords", Json::object());
        n += kw.value("$seen", false) ? 0 : 1;
    }
    return n;
}

// Index 0 is the newest: first the added messages, then the generated ones. The index counts every
// place in the folder, also those whose message was moved away, so page() and total() have to
// filter by the removed ids themselves. The upper end is not checked here; callers keep the index
// below the sum of both counts.
Json MailArea::message(const QString& folderId, int index) const {
    const auto extra = added.value(folderId);
    if (index < extra.size()) {
        // Additions are stored newest last, so they are read from the end: with two of them, index
        // 0 is entry 1 and index 1 is entry 0. Index 2 is then generated message 0.
        Json m = extra[extra.size() - 1 - index];
        const QString id = mailIdText(m);
        if (keywords.contains(id))
            m["keywords"] = keywords.value(id);
        return m;
    }
    const int i = index - int(extra.size());
    const QString id = folderId + QLatin1Char('-') + QString::number(i);
    // Everything below follows from the folder, the index, the current date and the override, so
    // asking again gives the same message without storing it.
    Json m = Json::object();
    m["id"] = id.toStdString();
    const auto& s = senders[i % 5];
    Json person = {{"name", s[0]}, {"email", s[1]}};
    Json me = {{"name", "Asha Verma"}, {"email", "asha.verma@halvex.example"}};
    // In these two folders the mailbox's owner is the writer, so owner and other person change
    // places.
    const bool outgoing = folderId == QLatin1String("sent") || folderId == QLatin1String("drafts");
    m["from"] = Json::array({outgoing ? me : person});
    m["to"] = Json::array({outgoing ? person : me});
    m["subject"] = subjects[i % 10];
    const QDateTime base(QDate::currentDate(), QTime(23, 0), Qt::UTC);
    // Each index is 37 minutes older than the one before, counted back from 23:00 UTC today: index
    // 2 gets 21:46. This keeps the generated part newest first without sorting.
    m["receivedAt"] = base.addSecs(-qint64(i) * 37 * 60).toString(Qt::ISODate).toStdString();
    m["preview"] = previews[i % 5];
    Json kw = Json::object();
    // An absent "$seen" means unread, so indexes 0, 3, 6 and so on are unread. unread() counts by
    // this same rule without building messages; the two must change together.
    if (i % 3 != 0)
        kw["$seen"] = true;
    if (i % 7 == 0)
        kw["$flagged"] = true;
    // An override replaces the whole set and is not merged with it. It must therefore hold all
    // keywords of the message, which is why update() starts from the current ones.
    m["keywords"] = keywords.contains(id) ? keywords.value(id) : kw;
    // Indexes 4, 14, 24 and so on get a picture. The blob id must start with "b-", since the
    // attachment route answers with the thumbnail for that prefix only.
    if (i % 10 == 4)
        m["thumbnail"] = {{"blobId", ("b-" + QString::number(i)).toStdString()}};
    return m;
}

namespace {
// Looks in the subject, the preview and the names and addresses of the senders; recipients are not
// searched. It expects "from" to be an array of people, so an added message needs one as well.
bool matches(const Json& m, const QString& needle) {
    for (const char* key : {"subject", "preview"})
        if (QString::fromStdString(m.value(key, std::string())).contains(needle, Qt::CaseInsensitive))
            return true;
    for (const auto& p : m["from"])
        if (QString::fromStdString(p.value("name", std::string())).contains(needle, Qt::CaseInsensitive) ||
            QString::fromStdString(p.value("email", std::string())).contains(needle, Qt::CaseInsensitive))
            return true;
    return false;
}
} // namespace

int MailArea::total(const QString& folderId, const QString& search) const {
    const int n = counts.value(folderId) + int(added.value(folderId).size());
    const auto& gone = removed.value(folderId);
    // With nothing to filter, the sum is the answer and no message has to be built. Otherwise
    // every message is made and tested, with the same conditions as in page(), so that the total
    // agrees with what paging delivers.
    if (search.isEmpty() && gone.isEmpty())
        return n;
    int found = 0;
    for (int i = 0; i < n; ++i) {
        const Json m = message(folderId, i);
        if (!gone.contains(mailIdText(m)) && (search.isEmpty() || matches(m, search)))
            ++found;
    }
    return found;
}

// The position counts messages that pass the filter, not places in the folder. It must not be
// negative; the route raises it to 0 before calling.
Json MailArea::page(const QString& folderId, const QString& search, int position, int count) const {
    Json out = Json::array();
    const int n = counts.value(folderId) + int(added.value(folderId).size());
    const auto& gone = removed.value(folderId);
    if (search.isEmpty() && gone.isEmpty()) {
        // Without a filter both countings are the same, so the page starts right at its position,
        // however deep in the folder. A position past the end gives an empty array.
        for (int i = position; i < n && int(out.size()) < count; ++i)
            out.push_back(message(folderId, i));
        return out;
    }
    int seen = 0;
    for (int i = 0; i < n && int(out.size()) < count; ++i) {
        Json m = message(folderId, i);
        if (gone.contains(mailIdText(m)) || (!search.isEmpty() && !matches(m, search)))
            continue;
        // The counter rises for every match, kept or not. At position 50 the first 50 matches see
        // 0 to 49 and are passed over, and the 51st sees 50 and opens the page.
        if (seen++ >= position)
            out.push_back(std::move(m));
    }
    return out;
}

void MailArea::addMessage(const QString& folderId, Json message) {
    added[folderId].append(std::move(message));
}

// Added messages are searched first, because a moved message keeps its generated id: "inbox-5" may
// now lie in "archive", and reading the id would point to the inbox. Copies in a folder the
// message has since left are skipped through the removed ids.
QPair<QString, int> MailArea::locate(const QString& id) const {
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        for (int k = 0; k < it.value().size(); ++k)
            if (QString::fromStdString(it.value()[k].value("id", std::string())) == id &&
                !removed.value(it.key()).contains(id))
                return {it.key(), int(it.value().size()) - 1 - k};
    // The last dash is the one that counts, since folder ids can have dashes themselves:
    // "lbl-clients-7" is message 7 of "lbl-clients".
    const qsizetype dash = id.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return {};
    const QString folder = id.left(dash);
    bool ok = false;
    const int i = id.mid(dash + 1).toInt(&ok);
    // An unknown folder has a count of 0, so every index fails here and no separate check of the
    // folder is needed.
    if (!ok || i < 0 || i >= counts.value(folder) || removed.value(folder).contains(id))
        return {};
    // Turns the generated number into the index message() expects, behind the additions: with two
    // of them, "inbox-5" is at index 7.
    return {folder, i + int(added.value(folder).size())};
}

// Works on copies and stores them at the end. When the target folder is unknown it returns before
// anything is kept, so the seen and flagged values of the same body are not applied either.
bool MailArea::update(const Json& body) {
    const QString id = QString::fromStdString(body.value("messageId", std::string()));
    const auto [folder, index] = locate(id);
    if (folder.isEmpty())
        return false;
    Json m = message(folder, index);
    Json kw = m.value("keywords", Json::object());
    // Only real booleans count; a missing value or one of another type leaves the keyword as it
    // was.
    if (body.contains("seen") && body["seen"].is_boolean())
        kw["$seen"] = body["seen"].get<bool>();
    if (body.contains("flagged") && body["flagged"].is_boolean())
        kw["$flagged"] = body["flagged"].get<bool>();
    if (body.contains("folderId") && body["folderId"].is_string()) {
        const QString target = QString::fromStdString(body["folderId"].get<std::string>());
        bool known = false;
        // Checked against the list a client sees, so a created folder is a valid target and one
        // with a hidden role is not.
        for (const auto& f : folders())
            known = known || mailIdText(f) == target;
        if (!known)
            return false;
        if (target != folder) {
            m["keywords"] = kw;
            // The move has three parts: the id is marked as gone from the old folder, a mark left
            // in the target by an earlier move is cleared, since it would hide the message there,
            // and the copy goes to the top of the target.
            removed[folder].insert(id);
            removed[target].remove(id);
            added[target].append(m);
        }
    }
    // Stored by id and not by folder, so the state follows the message when it moves.
    keywords[id] = kw;
    return true;
}

MailArea& mailArea(DevService& service) {
    return service.state<MailArea>(MailArea::key);
}

void announceMailChanged(DevService& service, const QString& workspace, const QString& mailbox) {
    // The stream's path is the mailbox's own route with "/events" behind it; it has to follow when
    // that route changes.
    service.state<EventStreams>(EventStreams::key)
        .send(QStringLiteral("/api/v1/native/mail/workspaces/") + workspace + QStringLiteral("/mailboxes/") +
                  mailbox + QStringLiteral("/events"),
              QStringLiteral("changed"));
}

} // namespace devservice

DEVSERVICE_AREA(mailArea) {
    using devservice::Json;
    using devservice::Request;
    // The handlers below keep references to these two objects, and a delayed answer uses the mail
    // state after its handler has returned. Both must stay where they are for as long as the
    // routes can be called.
    auto& mail = devservice::mailArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    const QString base = QStringLiteral("/api/v1/native/mail/workspaces/:ws/mailboxes/:mb");

    // The mailbox must belong to the workspace; 404 otherwise.
    auto known = [&session](const Request& request) {
        const auto it = session.mailboxes.find(request.params.value(QStringLiteral("ws")));
        if (it == session.mailboxes.end())
            return false;
        for (const auto& m : it->second)
            if (QString::fromStdString(m.value("id", std::string())) == request.params.value(QStringLiteral("mb")))
                return true;
        return false;
    };

    service.route("GET", base, [&service, &mail, &session, known](const Request& request, auto responder) {
        // The order decides the reply: a request that is not signed in gets 401 even for an
        // unknown mailbox. A request for a single message is then offered to the reader, and the
        // folder listing is built only when it declines.
        if (!session.authorized(request)) {
            responder->fail(401, QStringLiteral("Sign in to continue."));
            return;
        }
        if (!known(request)) {
            responder->fail(404, QStringLiteral("Mailbox not found."));
            return;
        }
        if (devservice::answerMailMessage(service, request, responder))
            return;
        const Json folders = mail.folders();
        QString folderId = request.queryValue(QStringLiteral("folderId"));
        // An explicit folder id wins over a role, and without either the inbox is opened. A role
        // that no folder has leaves the id empty, which ends in the 404 below.
        if (folderId.isEmpty()) {
            const std::string role = request.queryValue(QStringLiteral("folderRole")).toStdString();
            for (const auto& f : folders)
                if (f["role"].is_string() && f["role"].get<std::string>() == (role.empty() ? "inbox" : role))
                    folderId = devservice::mailIdText(f);
        }
        bool found = false;
        for (const auto& f : folders)
            found = found || devservice::mailIdText(f) == folderId;
        if (!found) {
            responder->fail(404, QStringLiteral("Folder not found."));
            return;
        }
        bool ok = false;
        // A missing or unreadable position becomes 0 through toInt, and a negative one such as -5
        // is raised to 0, so page() gets a start it can use.
        const int position = std::max(0, request.queryValue(QStringLiteral("position")).toInt(&ok));
        const QString search = request.queryValue(QStringLiteral("search"));
        Json data = Json::object();
        data["folders"] = folders;
        // The key is left out altogether when arranging is off, so a client has to treat its
        // absence as no.
        if (mail.arrangeable)
            data["canArrangeFolders"] = true;
        data["folderLayout"] = mail.folderLayout;
        data["folderId"] = folderId.toStdString();
        data["messages"] = mail.page(folderId, search, position, devservice::MailArea::pageSize);
        data["total"] = mail.total(folderId, search);
        data["position"] = position;
        data["contacts"] = devservice::mailContactsArea(service).list(request.params.value(QStringLiteral("ws")),
                                                                      request.params.value(QStringLiteral("mb")));
        responder->envelope(data);
    });

    service.route("GET", base + QStringLiteral("/messages/:id/attachments/:blob"),
                  [&service, &mail, &session, known](const Request& request, auto responder) {
                      if (!session.authorized(request)) {
                          responder->fail(401, QStringLiteral("Sign in to continue."));
                          return;
                      }
                      if (known(request) && devservice::answerMailBlob(service, request, responder))
                          return;
                      // An unknown mailbox skips the reader's check above and lands here, which is
                      // why it is tested again.
                      if (!known(request) || !request.params.value(QStringLiteral("blob")).startsWith(
                                                 QStringLiteral("b-"))) {
                          responder->fail(404, QStringLiteral("Attachment not found."));
                          return;
                      }
                      responder->send(200, "image/png", devservice::mailThumbnailBytes(mail.thumbnailBytes));
                  });

    // Commands on the mailbox: message updates and the folder manager's create, order, layout, reset.
    service.route("POST", base, [&mail, &session, &service, known](const Request& request, auto responder) {
        if (!session.authorized(request)) {
            responder->fail(401, QStringLiteral("Sign in to continue."));
            return;
        }
        if (!known(request)) {
            responder->fail(404, QStringLiteral("Mailbox not found."));
            return;
        }
        const Json body = request.json();
        const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
        if (devservice::answerMailSend(service, request, body, responder))
            return;
        if (action == "message.update") {
            const QString id = QString::fromStdString(body.value("messageId", std::string()));
            // Counted on arrival and taken back in the answer. Three updates that arrive within
            // one delay raise the maximum to 3; without a delay each is answered before the next
            // and it stays at 1.
            ++mail.updatesInFlight;
            mail.maxUpdatesInFlight = std::max(mail.maxUpdatesInFlight, mail.updatesInFlight);
            // Recorded on arrival, before any delay. Its result is kept for the answer, where it
            // prevents a 404 for a message that only the reader knows.
            const bool seeded = devservice::recordMailReaderUpdate(service, body);
            // May run from the timer after this handler has returned, so it holds its own copies
            // of the body, the id and the responder.
            auto answer = [&mail, responder, body, id, seeded] {
                --mail.updatesInFlight;
                // Looked up before the update, so a failing one leaves the folders and keywords of
                // the mailbox as they were.
                if (mail.failingUpdates.contains(id)) {
                    responder->fail(500, QStringLiteral("Update failed."));
                    return;
                }
                if (!mail.update(body) && !seeded) {
                    responder->fail(404, QStringLiteral("Message not found."));
                    return;
                }
                responder->envelope(Json{{"messageId", id.toStdString()}});
            };
            // A failing update answers at once: the updates in flight beside it are still
            // waiting then, so a test knows which of them went out.
            if (mail.updateDelayMs > 0 && !mail.failingUpdates.contains(id))
                QTimer::singleShot(mail.updateDelayMs, &service, answer);
            else
                answer();
            return;
        }
        if (action == "folder.create") {
            const QString name = QString::fromStdString(body.value("name", std::string())).trimmed();
            // The length is measured after trimming. The key and the parent only have to be
            // present: a null parent is accepted and puts the folder at the top level.
            if (name.isEmpty() || name.size() > 100 || !body.contains("key") || !body.contains("parentId")) {
                responder->fail(422, QStringLiteral("Enter a folder name."));
                return;
            }
            // The id comes from the number of folders made so far: 7001, 7002 or "f-1", "f-2".
            // Created folders must therefore stay in the list, or an id would be given out twice.
            const Json id = mail.numericFolderIds
                                ? Json(7000 + int(mail.createdFolders.size()) + 1)
                                : Json("f-" + std::to_string(mail.createdFolders.size() + 1));
            mail.createdFolders.append(Json{
                {"id", id}, {"name", name.toStdString()}, {"role", nullptr}, {"parentId", body["parentId"]}});
            responder->envelope(Json{{"folderId", id}});
            return;
        }
        if (action == "folder.order" || action == "folder.layout") {
            if (!body.contains("folderIds") || !body["folderIds"].is_array()) {
                responder->fail(422, QStringLiteral("Folder order missing."));
                return;
            }
            // The new order replaces the old one as a whole. Ids are kept as text, in the form
            // folders() compares with.
            mail.folderOrder.clear();
            for (const auto& id : body["folderIds"])
                mail.folderOrder << QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
            // The primary folders are written only into a layout that already exists; when it is
            // null, just the order is saved.
            if (action == "folder.layout" && mail.folderLayout.is_object() && body.contains("primaryFolderIds"))
                mail.folderLayout["primaryFolderIds"] = body["primaryFolderIds"];
            responder->envelope(nullptr);
            return;
        }
        if (devservice::answerMailContactCommand(service, request, body, responder))
            return;
        if (action == "folder.reset") {
            mail.folderOrder.clear();
            responder->envelope(nullptr);
            return;
        }
        responder->fail(400, QStringLiteral("Unknown action."));
    });

    // The switch of the program form of the service: announce a change of a mailbox.
    service.route("POST", base + QStringLiteral("/dev/changed"), [&service](const Request& request, auto responder) {
        devservice::announceMailChanged(service, request.params.value(QStringLiteral("ws")),
                                        request.params.value(QStringLiteral("mb")));
        responder->envelope(nullptr);
    });
}
