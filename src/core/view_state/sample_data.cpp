/*
 * Builds the sample contents of one workspace and supplies the copy and lookup operations used to
 * change them. seedWorkspace is the way in: it takes a workspace name and gathers mails, files,
 * resources and notifications from the seed functions above it. The name reaches only the body of
 * the first mail and the name of the first application; the rest is fixed text. Later edits go
 * through the copyWith methods, which return a changed copy and leave the source as it was.
 * WorkspaceDataMap then keeps one WorkspaceData per key, in insertion order.
 */
#include "core/view_state/sample_data.h"

#include <stdexcept>

namespace cr {

// Starts from a full copy and overwrites only the fields whose change is set, so a caller names
// just what differs. The test is for presence, not for content: starred set to false clears the
// star, while starred left unset keeps it.
MailItem MailItem::copyWith(const Changes& c) const {
    MailItem m = *this;
    if (c.folder)
        m.folder = *c.folder;
    if (c.starred)
        m.starred = *c.starred;
    if (c.unread)
        m.unread = *c.unread;
    return m;
}

// Only the name and the parent can change here; id, manager, size and versions carry over. Moving
// or renaming an item therefore keeps its id, and children that refer to it by that id stay
// attached.
FileItem FileItem::copyWith(const Changes& c) const {
    FileItem f = *this;
    if (c.name)
        f.name = *c.name;
    if (c.parent)
        f.parent = *c.parent;
    return f;
}

// The new values replace the whole set of entries rather than merging into it. To change one
// entry, pass the full set with that entry altered, or the others are lost.
ResourceItem ResourceItem::copyWith(const Changes& c) const {
    ResourceItem r = *this;
    if (c.name)
        r.name = *c.name;
    if (c.status)
        r.status = *c.status;
    if (c.values)
        r.values = *c.values;
    return r;
}

// Each set list replaces the old one entirely, so a caller that edits one mail must hand over the
// complete list of mails. Lists left unset are carried over as they are.
WorkspaceData WorkspaceData::copyWith(const Changes& c) const {
    WorkspaceData w = *this;
    if (c.files)
        w.files = *c.files;
    if (c.mails)
        w.mails = *c.mails;
    if (c.notifications)
        w.notifications = *c.notifications;
    if (c.resources)
        w.resources = *c.resources;
    return w;
}

// Linear search with an exact, case-sensitive comparison of the key.
bool WorkspaceDataMap::contains(const QString& key) const {
    for (const auto& e : entries_)
        if (e.first == key)
            return true;
    return false;
}

// Throws std::out_of_range for an unknown key, so check contains first when the key may be
// missing. The result refers to the stored entry: a later set on the same key changes what it
// shows, and adding a key may move the entries, so copy the data if it must outlast such a call.
const WorkspaceData& WorkspaceDataMap::at(const QString& key) const {
    for (const auto& e : entries_)
        if (e.first == key)
            return e.second;
    throw std::out_of_range("unknown workspace: " + key.toStdString());
}

// Replaces the data of a known key in place, keeping its position, and appends an unknown key at
// the end. This is what keeps keys unique.
void WorkspaceDataMap::set(const QString& key, WorkspaceData data) {
    for (auto& e : entries_)
        if (e.first == key) {
            // The data is moved out here, so the return below must follow: running on to the
            // append would add a second entry for the key, holding moved-from data.
            e.second = std::move(data);
            return;
        }
    entries_.append({key, std::move(data)});
}

// Keys come in the order they were first set; replacing the data of a key does not move it.
QStringList WorkspaceDataMap::keys() const {
    QStringList out;
    for (const auto& e : entries_)
        out.append(e.first);
    return out;
}

namespace {

// Shorthand for a sample mail without the optional field, which is left as nullopt. The flags come
// as unread, then starred; both are bool, so swapping them in a call still compiles.
MailItem mail(const char* id, const char* from, const QString& subject, const QString& body,
              const char* folder, const QString& mailbox, bool unread, bool starred,
              QStringList attachments = {}) {
    // The fields are filled by position, so this list has to follow the declaration order of
    // MailItem. The mailbox goes into two neighbouring fields.
    return MailItem{QString::fromLatin1(id),
                    QString::fromUtf8(from),
                    subject,
                    body,
                    QString::fromLatin1(folder),
                    mailbox,
                    mailbox,
                    std::nullopt,
                    unread,
                    starred,
                    std::move(attachments)};
}

// Eight mails: six in Inbox, one in Sent and one in Drafts. Only m6 belongs to the second mailbox,
// and only m2 is both unread and starred. The ids are the same for every workspace, so they
// identify a mail only within one workspace.
QList<MailItem> seedMails(const QString& workspace) {
    const QString& a = sample::primaryMailbox;
    const QString& b = sample::secondMailbox;
    return {
        mail("m1", "Corvane Ridira", QStringLiteral("Ridirament successful"),
             QStringLiteral("Your ") + workspace +
                 QStringLiteral(" application is running. The latest deployment passed its health checks."),
             "Inbox", a, true, false),
        mail("m2", "Priya Nair", QStringLiteral("Homepage copy for review"),
             QStringLiteral(
                 "Hi Asha,\n\nThe new homepage copy is attached. Could you look at it before Friday?"),
             "Inbox", a, true, true, {QStringLiteral("Homepage copy.docx")}),
        mail("m3", "Billing", QStringLiteral("Your invoice is ready"),
             QStringLiteral("Your monthly invoice is available in the billing section."), "Inbox", a, true,
             false, {QStringLiteral("Invoice December.pdf")}),
        mail("m4", "Rohan Mehta", QStringLiteral("Database maintenance window"),
             QStringLiteral("We will restart the primary database on Sunday at 02:00. Expect a short pause."),
             "Inbox", a, false, false),
        mail("m5", "Security", QStringLiteral("New sign-in to your account"),
             QStringLiteral(
                 "A new sign-in from Windows was recorded. If this was you, nothing else is needed."),
             "Inbox", a, false, false),
        mail("m6", "Kavya Iyer", QStringLiteral("Support request #1042"),
             QStringLiteral("A customer asked about exporting their files. Can someone on the team reply?"),
             "Inbox", b, true, false),
        mail(
            "m7", "You", QStringLiteral("Launch checklist"),
            QStringLiteral("Sharing the launch checklist for next week. Let me know if anything is missing."),
            "Sent", a, false, false),
        mail("m8", "You", QStringLiteral("Draft: quarterly update"),
             QStringLiteral("Quarterly update notes, still in progress."), "Drafts", a, false, false),
    };
}

// Gives each of the three managers the same five items, fifteen in all. Ids start with the
// manager's name, as in "Team files-f1", which keeps them unique across managers.
QList<FileItem> seedFiles() {
    // One list shared by all items, newest version first.
    const QStringList versions{QStringLiteral("Current · Today"), QStringLiteral("Version 2 · Yesterday"),
                               QStringLiteral("Version 1 · Last week")};
    QList<FileItem> files;
    for (const QString& manager : {QStringLiteral("Team files"), QStringLiteral("Project assets"),
                                   QStringLiteral("Shared documents")}) {
        files.append({manager + QStringLiteral("-f1"),
                      QStringLiteral("Brand assets"),
                      manager,
                      {},
                      QStringLiteral("84 KB"),
                      true,
                      versions});
        files.append({manager + QStringLiteral("-f2"),
                      QStringLiteral("Project briefs"),
                      manager,
                      {},
                      QStringLiteral("84 KB"),
                      true,
                      versions});
        files.append({manager + QStringLiteral("-d1"),
                      QStringLiteral("Brand guidelines.pdf"),
                      manager,
                      {},
                      QStringLiteral("1.2 MB"),
                      false,
                      versions});
        files.append({manager + QStringLiteral("-d2"),
                      QStringLiteral("Meeting notes.txt"),
                      manager,
                      {},
                      QStringLiteral("84 KB"),
                      false,
                      versions});
        // The only item with a parent. That parent must equal the id given to "Brand assets"
        // above, for example "Team files-f1" for "Team files-d3"; changing the suffix in one place
        // alone would leave the image pointing at no item.
        files.append({manager + QStringLiteral("-d3"), QStringLiteral("Homepage.png"), manager,
                      manager + QStringLiteral("-f1"), QStringLiteral("842 KB"), false, versions});
    }
    return files;
}

// One history line, for example "Successful · main · 4f2a9c1".
QString history(const QString& branch, const QString& revision) {
    return QStringLiteral("Successful · ") + branch + QStringLiteral(" · ") + revision;
}

// Ten resources of four kinds, told apart by the kind text "apps", "dbs", "spaces" or "domains".
// One lambda per kind fixes the entries and their order, so resources of a kind differ only in
// their arguments.
QList<ResourceItem> seedResources(const QString& workspace) {
    // One workspace gets a shortened name; any other is used whole, so "Demo" gives "Demo
    // website".
    const QString appName = workspace == QLatin1String("Halvex Vazaz")
                                ? QStringLiteral("Halvex website")
                                : workspace + QStringLiteral(" website");
    // The host serves as the summary and is not repeated among the values. The name is a QString
    // because that of the first application is computed at run time.
    auto app = [](const char* id, QString name, const char* status, const char* host, const char* runtime,
                  const char* branch, const char* revision, const char* health) {
        // Converted once because branch and revision are each used twice, as entries of their own
        // and inside the history line, which keeps the two in agreement.
        const QString br = QString::fromLatin1(branch);
        const QString rev = QString::fromLatin1(revision);
        return ResourceItem{QString::fromLatin1(id),
                            std::move(name),
                            QStringLiteral("apps"),
                            QString::fromLatin1(status),
                            QString::fromLatin1(host),
                            OrderedTexts{{QStringLiteral("Runtime"), QString::fromLatin1(runtime)},
                                         {QStringLiteral("Environment"), QStringLiteral("Production")},
                                         {QStringLiteral("Branch"), br},
                                         {QStringLiteral("Revision"), rev},
                                         {QStringLiteral("Health"), QString::fromLatin1(health)},
                                         {QStringLiteral("Ridirament history"), history(br, rev)},
                                         {QStringLiteral("PORT"), QStringLiteral("8080")},
                                         {QStringLiteral("NODE_ENV"), QStringLiteral("production")}}};
    };
    // The engine text is used both as the summary and as the first value. Backups holds two lines
    // in one text, split by a newline.
    auto db = [](const char* id, const char* name, const char* engine, const char* size, const char* host) {
        return ResourceItem{
            QString::fromLatin1(id),
            QString::fromLatin1(name),
            QStringLiteral("dbs"),
            QStringLiteral("Available"),
            QString::fromLatin1(engine),
            OrderedTexts{{QStringLiteral("Engine"), QString::fromLatin1(engine)},
                         {QStringLiteral("Size"), QString::fromLatin1(size)},
                         {QStringLiteral("Connections"), QStringLiteral("12 / 100")},
                         {QStringLiteral("Host"), QString::fromLatin1(host)},
                         {QStringLiteral("Port"), QStringLiteral("5432")},
                         {QStringLiteral("Users"), QStringLiteral("app, readonly")},
                         {QStringLiteral("Backups"), QStringLiteral("Daily at 02:00\nRetained for 7 days")}}};
    };
    // The usage appears only as the summary, and it ends with the allocation, as in "3.2 GB / 20
    // GB" with "20 GB". The two arguments are separate, so change them together.
    auto space = [](const char* id, const char* name, const char* usage, const char* allocation) {
        return ResourceItem{QString::fromLatin1(id),
                            QString::fromLatin1(name),
                            QStringLiteral("spaces"),
                            QStringLiteral("Private"),
                            QString::fromUtf8(usage),
                            OrderedTexts{{QStringLiteral("Allocation"), QString::fromLatin1(allocation)},
                                         {QStringLiteral("Visibility"), QStringLiteral("Private")},
                                         {QStringLiteral("Access keys"), QStringLiteral("2 active")},
                                         {QStringLiteral("Sharing"), QStringLiteral("Off")}}};
    };
    auto domain = [](const char* id, const char* name, const char* status, QString summary, const char* app,
                     const char* tls, const char* issuer, const char* expires, QString dns) {
        return ResourceItem{QString::fromLatin1(id),
                            QString::fromLatin1(name),
                            QStringLiteral("domains"),
                            QString::fromLatin1(status),
                            std::move(summary),
                            OrderedTexts{{QStringLiteral("Application"), QString::fromUtf8(app)},
                                         {QStringLiteral("Routing"), QStringLiteral("HTTPS only")},
                                         {QStringLiteral("TLS"), QString::fromLatin1(tls)},
                                         {QStringLiteral("Issuer"), QString::fromLatin1(issuer)},
                                         {QStringLiteral("Expires"), QString::fromLatin1(expires)},
                                         {QStringLiteral("DNS records"), std::move(dns)}}};
    };
    // Some entries refer to each other by plain text: the host of a2 is the name of d2, and d2
    // names "Customer portal" as its application. Rename both sides together. a3 and d3 supply the
    // stopped and the unverified state.
    return {
        app("a1", appName, "Running", "www.halvex.example", "Node.js 20", "main", "4f2a9c1", "Healthy"),
        app("a2", QStringLiteral("Customer portal"), "Running", "portal.halvex.example", "Node.js 20",
            "release", "b81d3e7", "Healthy"),
        app("a3", QStringLiteral("Staging API"), "Stopped", "staging-api.halvex.example", "Python 3.12",
            "develop", "09c6f45", "Stopped"),
        db("db1", "Primary database", "PostgreSQL 16", "2.4 GB", "db1.internal.halvex.example"),
        db("db2", "Analytics database", "PostgreSQL 15", "860 MB", "db2.internal.halvex.example"),
        space("s1", "Team files", "3.2 GB / 20 GB", "20 GB"),
        space("s2", "Project assets", "11.5 GB / 50 GB", "50 GB"),
        domain("d1", "halvex.example", "Connected", QStringLiteral("Halvex website · Production"),
               "Halvex website", "Active", "Let's Encrypt", "12 Mar 2027",
               QStringLiteral("A|@|203.0.113.10\nCNAME|www|halvex.example")),
        domain("d2", "portal.halvex.example", "Connected", QStringLiteral("Customer portal · Production"),
               "Customer portal", "Active", "Let's Encrypt", "2 Apr 2027",
               QStringLiteral("CNAME|portal|edge.corvaneridira.example")),
        domain("d3", "halvex-shop.example", "Needs verification", QStringLiteral("Not connected"), "—",
               "Pending", "—", "—", QStringLiteral("TXT|_cv-verify|cv-verify=7d1f0a92c4")),
    };
}

} // namespace

// Filled by position: mails, files, resources, then notifications. No clock or random source is
// read, so ids and texts repeat from call to call.
WorkspaceData seedWorkspace(const QString& workspace) {
    return WorkspaceData{seedMails(workspace),
                         seedFiles(),
                         seedResources(workspace),
                         {QStringLiteral("Ridirament completed for Halvex website"),
                          QStringLiteral("Your workspace is ready to explore")}};
}

} // namespace cr
