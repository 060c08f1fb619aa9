/*
 * Holds the rules for sample resources in the view-state store: the fields a form offers, the item
 * its result makes, and the rows and lines shown from it. Apart from addCreatedResource and
 * simulateDeploy, which write to the store, the functions only read their arguments and return a
 * derived value or a changed copy. An item's details are label and text pairs in values, so the
 * label strings tie forms, rows and edits together. Some labels hold several lines, one record
 * each, split by nonEmptyLines and written back joined with newlines.
 */
#include "core/view_state/preview_resources_store.h"

#include <QRegularExpression>
#include <QSet>

namespace cr::preview {

namespace {

const QString dot = QStringLiteral(" · ");

// The whole text must match: one or more labels that neither begin nor end with "-", each followed
// by a dot, then at least two letters. "my-app.example.com" passes; "localhost", "-a.com" and
// "example.com." do not.
bool validDomain(const QString& text) {
    static const QRegularExpression domain(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,}")));
    return domain.match(text).hasMatch();
}

// Letters, digits and "_", not beginning with a digit: "NODE_ENV" passes, "2FA" and an empty key
// do not.
bool validKey(const QString& text) {
    static const QRegularExpression key(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*")));
    return key.match(text).hasMatch();
}

ResourceItem withValues(const ResourceItem& item, OrderedTexts values) {
    return item.copyWith({.values = std::move(values)});
}

ResourceItem withText(const ResourceItem& item, const QString& label, const QString& text) {
    return withValues(item, withEntry(item.values, label, text));
}

} // namespace

// The one table of known kinds. Titles, button labels and the status of a new item are looked up
// here, so an unknown kind gives nullopt and each caller chooses its own fallback.
std::optional<ResourceKind> resourceKind(const QString& kind) {
    static const QList<ResourceKind> kinds{
        {QStringLiteral("apps"), QStringLiteral("Applications"), QStringLiteral("application"),
         QStringLiteral("workspaces"), QStringLiteral("Stopped")},
        {QStringLiteral("dbs"), QStringLiteral("Databases"), QStringLiteral("database"), QStringLiteral("storage"),
         QStringLiteral("Available")},
        {QStringLiteral("spaces"), QStringLiteral("Spaces"), QStringLiteral("space"), QStringLiteral("cloud"),
         QStringLiteral("Private")},
        {QStringLiteral("domains"), QStringLiteral("Domains"), QStringLiteral("domain"), QStringLiteral("language"),
         QStringLiteral("Needs verification")},
    };
    for (const auto& k : kinds)
        if (k.kind == kind)
            return k;
    return std::nullopt;
}

QString resourcesTitle(const QString& kind) {
    const auto k = resourceKind(kind);
    return k ? k->title : QStringLiteral("Ridira");
}

QString createLabel(const QString& kind) {
    const auto k = resourceKind(kind);
    return QStringLiteral("Add ") + (k ? k->noun : QStringLiteral("resource"));
}

// Compares the kind itself instead of using resourceKind, so a kind added to that table gets only
// the two general tabs until it has a case here.
QStringList resourceTabs(const QString& kind) {
    const QString overview = QStringLiteral("Overview");
    const QString settings = QStringLiteral("Settings");
    if (kind == QLatin1String("apps"))
        return {overview, QStringLiteral("Ridiraments"), QStringLiteral("Logs"), settings};
    if (kind == QLatin1String("dbs"))
        return {overview, QStringLiteral("Users"), QStringLiteral("Backups"), settings};
    if (kind == QLatin1String("spaces"))
        return {overview, QStringLiteral("Objects"), QStringLiteral("Access"), settings};
    if (kind == QLatin1String("domains"))
        return {overview, QStringLiteral("DNS records"), QStringLiteral("TLS"), settings};
    return {overview, settings};
}

std::optional<QString> resultValue(const FormResult& result, const QString& label) {
    for (const auto& [l, text] : result)
        if (l == label)
            return text;
    return std::nullopt;
}

// Returns the first match. A label present with empty text gives an empty string, not nullopt, and
// entryOr therefore uses its fallback only when the label is absent.
std::optional<QString> entry(const OrderedTexts& values, const QString& label) {
    for (const auto& [l, text] : values)
        if (l == label)
            return text;
    return std::nullopt;
}

QString entryOr(const OrderedTexts& values, const QString& label, const QString& fallback) {
    return entry(values, label).value_or(fallback);
}

// Takes the list by value and edits that copy. An existing label keeps its place in the shown
// order and only its first match is changed; a new label goes to the end.
OrderedTexts withEntry(OrderedTexts values, const QString& label, const QString& text) {
    for (auto& e : values)
        if (e.first == label) {
            e.second = text;
            return values;
        }
    values.append({label, text});
    return values;
}

// Unlike withEntry, this acts on every pair with the label.
OrderedTexts withoutEntry(const OrderedTexts& values, const QString& label) {
    OrderedTexts out;
    for (const auto& e : values)
        if (e.first != label)
            out.append(e);
    return out;
}

// Blank lines are dropped, so an empty text gives no lines at all, where a plain split would give
// one empty line.
QStringList nonEmptyLines(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            out.append(line);
    return out;
}

// Puts the newest line first; without earlier text there is no trailing newline.
QString prependedLine(const std::optional<QString>& old, const QString& line) {
    return old ? line + QLatin1Char('\n') + *old : line;
}

// The search ignores case and matches anywhere in the name. An empty search is contained in every
// name, so it lists all resources of the kind.
QList<ResourceItem> matchingResources(const WorkspaceData& data, const QString& kind, const QString& search) {
    const QString query = search.toLower();
    QList<ResourceItem> out;
    for (const auto& r : data.resources)
        if (r.kind == kind && r.name.toLower().contains(query))
            out.append(r);
    return out;
}

// Both id and kind must match, so an id opened under the wrong kind finds nothing.
std::optional<ResourceItem> openResource(const WorkspaceData& data, const QString& kind, const QString& id) {
    for (const auto& r : data.resources)
        if (r.id == id && r.kind == kind)
            return r;
    return std::nullopt;
}

QString cardLine(const ResourceItem& item) {
    if (!item.summary.isEmpty())
        return item.summary;
    // Without a summary the card shows the texts of the first two values, whatever their labels:
    // "PostgreSQL" and "20 GB" become "PostgreSQL · 20 GB".
    QStringList first;
    for (const auto& e : item.values) {
        if (first.size() == 2)
            break;
        first.append(e.second);
    }
    return first.join(dot);
}

QStringList applicationNames(const WorkspaceData& data) {
    QStringList out;
    for (const auto& r : data.resources)
        if (r.kind == QLatin1String("apps"))
            out.append(r.name);
    return out;
}

// The labels are also the keys under which createResource finds the answers and stores them in the
// item, so a label changed here must be changed there and in the functions that read it later.
QList<PreviewField> createFields(const QString& kind, const WorkspaceData& data) {
    QList<PreviewField> f;
    // A domain has no Name field, because createResource uses the domain itself as the item's
    // name. Its application is chosen from those in the workspace.
    if (kind == QLatin1String("domains")) {
        f.append({QStringLiteral("Domain"), {}});
        f.append({QStringLiteral("Application"), {}, false, false, applicationNames(data)});
        return f;
    }
    f.append({QStringLiteral("Name"), {}});
    if (kind == QLatin1String("apps")) {
        f.append({QStringLiteral("Repository"), QStringLiteral("halvex/website")});
        f.append({QStringLiteral("Branch"), QStringLiteral("main")});
        f.append({QStringLiteral("Environment"), QStringLiteral("Production"), false, false,
                  QStringList{QStringLiteral("Production"), QStringLiteral("Staging"), QStringLiteral("Development")}});
        f.append({QStringLiteral("Runtime"), QStringLiteral("Node.js 22"), false, false,
                  QStringList{QStringLiteral("Node.js 22"), QStringLiteral("PHP 8.4"), QStringLiteral("Docker")}});
    } else if (kind == QLatin1String("dbs")) {
        f.append({QStringLiteral("Engine"), QStringLiteral("PostgreSQL"), false, false,
                  QStringList{QStringLiteral("PostgreSQL"), QStringLiteral("MySQL")}});
        f.append({QStringLiteral("Password"), {}, true});
    } else if (kind == QLatin1String("spaces")) {
        f.append({QStringLiteral("Allocation"), QStringLiteral("20 GB"), false, false,
                  QStringList{QStringLiteral("10 GB"), QStringLiteral("20 GB"), QStringLiteral("50 GB")}});
    }
    return f;
}

// Gives either an item or a refusal text. The id is used as passed and nothing is stored, so
// addCreatedResource can also call it just to check the input.
CreateOutcome createResource(const QString& kind, const QString& id, const FormResult& result) {
    CreateOutcome out;
    const auto k = resourceKind(kind);
    if (!k) {
        out.refusal = QStringLiteral("Unknown resource kind.");
        return out;
    }
    const auto domain = resultValue(result, QStringLiteral("Domain"));
    // The domain is tested as typed, before any trimming, so a blank in front of it is refused. A
    // missing Domain field is refused in the same way.
    if (kind == QLatin1String("domains") && (!domain || !validDomain(*domain))) {
        out.refusal = QStringLiteral("Enter a domain such as example.com");
        return out;
    }
    ResourceItem item;
    item.id = id;
    item.name = domain.value_or(resultValue(result, QStringLiteral("Name")).value_or(QString()));
    item.kind = kind;
    item.status = k->newStatus;
    // The password is left out so that it never enters the stored item and cannot appear in a row
    // or card.
    for (const auto& [label, text] : result)
        if (label != QLatin1String("Password"))
            item.values.append({label, text.trimmed()});
    out.item = item;
    return out;
}

CreateOutcome addCreatedResource(ViewStateStore& store, const QString& workspace, const QString& kind,
                                 const FormResult& result) {
    // Check before taking a number, so a refused domain does not use one up.
    CreateOutcome check = createResource(kind, QString(), result);
    if (!check.item)
        return check;
    // The check above passed with the same kind and result, and the id plays no part in a refusal,
    // so this outcome has an item to dereference.
    CreateOutcome out = createResource(kind, store.id(), result);
    store.addResource(workspace, *out.item);
    return out;
}

// Leaves out the labels in the hidden set, such as multi-line records, keys and the password. A
// label not listed there is shown, so a new value that should stay off the overview must be added.
OrderedTexts overviewRows(const ResourceItem& item) {
    static const QSet<QString> hidden{QStringLiteral("DNS records"), QStringLiteral("Ridirament history"),
                                      QStringLiteral("Users"),       QStringLiteral("Backups"),
                                      QStringLiteral("Access keys"), QStringLiteral("Sharing"),
                                      QStringLiteral("Password"),    QStringLiteral("PORT"),
                                      QStringLiteral("NODE_ENV"),    QStringLiteral("Environment variables")};
    OrderedTexts out;
    for (const auto& e : item.values)
        if (!hidden.contains(e.first))
            out.append(e);
    return out;
}

// The labels only select; the rows keep the order of item.values. The match is case-sensitive:
// "PORT" belongs to an application, "Port" to a database. An unknown kind gives no rows.
OrderedTexts configurationRows(const ResourceItem& item) {
    QStringList labels;
    if (item.kind == QLatin1String("apps"))
        labels = {QStringLiteral("Environment"), QStringLiteral("Branch"), QStringLiteral("Runtime"),
                  QStringLiteral("PORT"), QStringLiteral("NODE_ENV")};
    else if (item.kind == QLatin1String("dbs"))
        labels = {QStringLiteral("Engine"), QStringLiteral("Port")};
    else if (item.kind == QLatin1String("spaces"))
        labels = {QStringLiteral("Allocation"), QStringLiteral("Visibility")};
    else if (item.kind == QLatin1String("domains"))
        labels = {QStringLiteral("Application")};
    OrderedTexts out;
    for (const auto& e : item.values)
        if (labels.contains(e.first))
            out.append(e);
    return out;
}

// Prefills the form with the stored texts, or with defaults where a label is absent. Kinds without
// a branch here, databases among them, offer only the name. The result is meant for
// applyConfiguration, which finds the answers by the same labels.
QList<PreviewField> configurationFields(const ResourceItem& item, const WorkspaceData& data) {
    QList<PreviewField> f{{QStringLiteral("Name"), item.name}};
    const auto& v = item.values;
    if (item.kind == QLatin1String("apps")) {
        f.append({QStringLiteral("Branch"), entryOr(v, QStringLiteral("Branch"), QStringLiteral("main"))});
        f.append({QStringLiteral("PORT"), entryOr(v, QStringLiteral("PORT"), QStringLiteral("3000"))});
        f.append({QStringLiteral("NODE_ENV"), entryOr(v, QStringLiteral("NODE_ENV"), QStringLiteral("production"))});
    } else if (item.kind == QLatin1String("spaces")) {
        f.append({QStringLiteral("Allocation"), entryOr(v, QStringLiteral("Allocation"), QStringLiteral("20 GB")),
                  false, false,
                  QStringList{QStringLiteral("10 GB"), QStringLiteral("20 GB"), QStringLiteral("50 GB")}});
    } else if (item.kind == QLatin1String("domains")) {
        f.append({QStringLiteral("Application"), entryOr(v, QStringLiteral("Application"), QString()), false, false,
                  applicationNames(data)});
    }
    return f;
}

ResourceItem applyConfiguration(const ResourceItem& item, const FormResult& result) {
    OrderedTexts values = item.values;
    // Every answer is first written as a value, Name included; the line after the loop takes Name
    // out again, since it belongs in the item's name. A result without Name keeps the old name.
    for (const auto& [label, text] : result)
        values = withEntry(values, label, text);
    values = withoutEntry(values, QStringLiteral("Name"));
    return item.copyWith({.name = resultValue(result, QStringLiteral("Name")).value_or(item.name),
                          .values = std::move(values)});
}

ResourceItem withEnvironment(const ResourceItem& item, const QString& environment) {
    return withText(item, QStringLiteral("Environment"), environment);
}

// Decides by the status the caller saw, not by the item's present one. Any status other than
// "Running" leads to "Running", so "Stopped" and "Ridiraing" both do.
ResourceItem toggledRunning(const ResourceItem& item, const QString& statusSeen) {
    return item.copyWith(
        {.status = statusSeen == QLatin1String("Running") ? QStringLiteral("Stopped") : QStringLiteral("Running")});
}

ResourceItem verifiedDomain(const ResourceItem& item) {
    OrderedTexts v = withEntry(item.values, QStringLiteral("Routing"), QStringLiteral("Verified"));
    v = withEntry(v, QStringLiteral("TLS"), QStringLiteral("Active"));
    return item.copyWith({.status = QStringLiteral("Connected"), .values = std::move(v)});
}

// The defaults appear only while the label is absent. Once the last variable has been deleted the
// stored text is empty, and the list stays empty instead of showing the defaults again.
QStringList environmentLines(const ResourceItem& item) {
    return nonEmptyLines(entryOr(item.values, QStringLiteral("Environment variables"), defaultEnvironmentVariables));
}

// Splits at the first "=", as environmentValue does, so "URL=a=b" has the key "URL" and the value
// "a=b". A line without "=" is all key.
QString environmentKey(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString environmentValue(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// Starts from the shown lines, so removing one default stores the remaining defaults as the item's
// own. Every equal line goes.
ResourceItem withoutEnvironmentLine(const ResourceItem& item, const QString& line) {
    QStringList kept;
    for (const QString& l : environmentLines(item))
        if (l != line)
            kept.append(l);
    return withText(item, QStringLiteral("Environment variables"), kept.join(QLatin1Char('\n')));
}

// Without line this adds a variable, with it the given line is replaced; a bad key gives nullopt
// and changes nothing.
std::optional<ResourceItem> withEnvironmentVariable(const ResourceItem& item, const std::optional<QString>& line,
                                                    const QString& key, const QString& value) {
    if (!validKey(key))
        return std::nullopt;
    // Drops the edited line and any other line with the new key, so a key appears once. With "A=1"
    // and "B=2", editing "A=1" into B with value 3 removes both and leaves "B=3". The new line
    // goes to the end.
    QStringList kept;
    for (const QString& l : environmentLines(item))
        if ((!line || l != *line) && environmentKey(l) != key)
            kept.append(l);
    kept.append(key + QLatin1Char('=') + value);
    return withText(item, QStringLiteral("Environment variables"), kept.join(QLatin1Char('\n')));
}

ResourceItem deployStarted(const ResourceItem& item) {
    return item.copyWith({.status = QStringLiteral("Ridiraing")});
}

// Records the branch and health and puts a history line on top, so the newest deployment comes
// first. For "main" that line is "Successful · Just now · main".
ResourceItem deployCompleted(const ResourceItem& item, const QString& branch) {
    OrderedTexts v = withEntry(item.values, QStringLiteral("Branch"), branch);
    v = withEntry(v, QStringLiteral("Health"), QStringLiteral("Healthy"));
    v = withEntry(v, QStringLiteral("Ridirament history"),
                  prependedLine(entry(item.values, QStringLiteral("Ridirament history")),
                                QStringLiteral("Successful · Just now · ") + branch));
    return item.copyWith({.status = QStringLiteral("Running"), .values = std::move(v)});
}

// Marks the resource as started, waits, then completes it and notifies the workspace. The
// arguments are taken by value because they must outlive the caller during the wait.
QCoro::Task<void> simulateDeploy(QPointer<ViewStateStore> store, std::shared_ptr<Clock> clock, QString workspace,
                                 QString id, QString nameAtStart, QString branch) {
    if (!store || !clock)
        co_return;
    // Remembered to notice a sign-out during the wait. Were the count 2 here and 3 afterwards, the
    // run would end without touching what the store then holds.
    const int signOuts = store->signOutCount();
    try {
        std::function<ResourceItem(const ResourceItem&)> start = &deployStarted;
        // An unknown workspace or resource is reported as out_of_range and ends the run before the
        // wait.
        store->resource(workspace, id, start);
    } catch (const std::out_of_range&) {
        co_return;
    }
    co_await clock->sleep(deployWait);
    // The store may have been destroyed while the coroutine slept, so the pointer is tested before
    // the count is read.
    if (!store || store->signOutCount() != signOuts)
        co_return;
    try {
        // Works on the item as it is now, so edits made during the wait are kept. The notification
        // below still uses the name from the start.
        std::function<ResourceItem(const ResourceItem&)> done = [branch](const ResourceItem& r) {
            return deployCompleted(r, branch);
        };
        store->resource(workspace, id, done);
        store->notify(workspace, QStringLiteral("Ridirament preview completed for ") + nameAtStart);
    } catch (const std::out_of_range&) {
        // The workspace is gone (the live account replaced the sample data); nothing to complete.
    }
}

// Joins the answers in form order and leaves out the password, since the line is meant to be read.
QString formLine(const FormResult& result) {
    QStringList parts;
    for (const auto& [label, text] : result)
        if (label != QLatin1String("Password"))
            parts.append(text);
    return parts.join(dot);
}

// Uses the stored text only, so a placeholder that shownLines shows for an absent label does not
// end up beneath the first real line.
ResourceItem withPrependedLine(const ResourceItem& item, const QString& label, const QString& line) {
    return withText(item, label, prependedLine(entry(item.values, label), line));
}

QStringList shownLines(const ResourceItem& item, const QString& label, const QString& absent) {
    return nonEmptyLines(entryOr(item.values, label, absent));
}

// Filters the lines as shown, including the absent text when nothing is stored. The remainder is
// then stored, even if empty, and from then on the absent text is no longer used.
ResourceItem withoutLine(const ResourceItem& item, const QString& label, const QString& absent,
                         const QString& line) {
    QStringList kept;
    for (const QString& l : shownLines(item, label, absent))
        if (l != line)
            kept.append(l);
    return withText(item, label, kept.join(QLatin1Char('\n')));
}

// Only notes which line was restored; the other values and the status stay as they are.
ResourceItem restoredSnapshot(const ResourceItem& item, const QString& line) {
    return withText(item, QStringLiteral("Last restore"), line);
}

// Replaces all stored key lines with one line of text, so a list of them shows that sentence
// rather than nothing.
ResourceItem revokedKeys(const ResourceItem& item) {
    return withText(item, QStringLiteral("Access keys"), QStringLiteral("No access keys"));
}

// Sets the three rows in one copy, each in its old place or at the end when new. The status is not
// changed.
ResourceItem renewedCertificate(const ResourceItem& item) {
    OrderedTexts v = withEntry(item.values, QStringLiteral("TLS"), QStringLiteral("Active"));
    v = withEntry(v, QStringLiteral("Issuer"), QStringLiteral("Let\u2019s Encrypt"));
    v = withEntry(v, QStringLiteral("Expires"), QStringLiteral("90 days"));
    return withValues(item, std::move(v));
}

QStringList dnsLines(const ResourceItem& item) {
    return nonEmptyLines(entryOr(item.values, QStringLiteral("DNS records"), QString()));
}

// Counts in the raw text, blank lines included, which dnsLines leaves out. For the lines "a", ""
// and "b" the index of "b" is 2, while dnsLines has it at 1. A line that is not there gives -1.
int dnsIndex(const ResourceItem& item, const QString& line) {
    return int(entryOr(item.values, QStringLiteral("DNS records"), QString()).split(QLatin1Char('\n')).indexOf(line));
}

QString dnsShown(const QString& line) {
    // replace() changes the string in place, so it works on a copy: "CNAME|www" is shown with
    // three blanks where the bar was.
    QString out = line;
    return out.replace(QLatin1Char('|'), QStringLiteral("   "));
}

QString dnsMenuLabel(const QString& line) {
    QString out = line;
    return QStringLiteral("Actions for DNS ") + out.replace(QLatin1Char('|'), QLatin1Char(' '));
}

// A record is stored as type, name, value and TTL separated by bars. "CNAME|www|example.com|300"
// fills the four fields in that order; a new record starts with "A", "@", no value and "Auto".
QList<PreviewField> dnsFields(const std::optional<QString>& line) {
    const QStringList parts = line ? line->split(QLatin1Char('|')) : QStringList();
    // Missing trailing parts take the fallback, so "TXT|note" gives an empty value and the TTL
    // "Auto".
    auto part = [&](int i, const QString& fallback) { return i < parts.size() ? parts[i] : fallback; };
    return {
        {QStringLiteral("Type"), part(0, QStringLiteral("A")), false, false,
         QStringList{QStringLiteral("A"), QStringLiteral("AAAA"), QStringLiteral("CNAME"), QStringLiteral("TXT"),
                     QStringLiteral("MX")}},
        {QStringLiteral("Name"), part(1, QStringLiteral("@"))},
        {QStringLiteral("Value"), part(2, QString())},
        {QStringLiteral("TTL"), part(3, QStringLiteral("Auto")), false, false,
         QStringList{QStringLiteral("Auto"), QStringLiteral("300"), QStringLiteral("3600")}},
    };
}

ResourceItem withDnsRecord(const ResourceItem& item, const std::optional<QString>& line, const FormResult& result) {
    QStringList kept;
    // Without line all records stay and one is added. With it every equal record is dropped, and
    // the edited one returns at the end instead of in its old place.
    for (const QString& l : dnsLines(item))
        if (!line || l != *line)
            kept.append(l);
    QStringList parts;
    // This order must match the part numbers in dnsFields. A missing answer adds an empty part, so
    // the ones after it keep their position.
    for (const char* label : {"Type", "Name", "Value", "TTL"})
        parts.append(resultValue(result, QString::fromLatin1(label)).value_or(QString()));
    kept.append(parts.join(QLatin1Char('|')));
    return withText(item, QStringLiteral("DNS records"), kept.join(QLatin1Char('\n')));
}

ResourceItem withoutDnsRecord(const ResourceItem& item, const QString& line) {
    QStringList kept;
    for (const QString& l : dnsLines(item))
        if (l != line)
            kept.append(l);
    return withText(item, QStringLiteral("DNS records"), kept.join(QLatin1Char('\n')));
}

// Lists direct children only; both the space and the folder must match, and an empty folder
// selects the objects without a parent.
QList<FileItem> spaceObjects(const WorkspaceData& data, const QString& space, const QString& folder) {
    QList<FileItem> out;
    for (const auto& f : data.files)
        if (f.manager == space && f.parent == folder)
            out.append(f);
    return out;
}

// Gives nullopt both for a folder at the top, whose parent is empty, and for an id that no file
// has.
std::optional<QString> parentFolder(const WorkspaceData& data, const QString& folder) {
    for (const auto& f : data.files)
        if (f.id == folder)
            return f.parent.isEmpty() ? std::nullopt : std::optional<QString>(f.parent);
    return std::nullopt;
}

// The size and the three version lines are fixed sample texts, newest first; only id, name, space
// and folder come from the caller.
FileItem sampleObject(const QString& id, const QString& name, const QString& space, const QString& folder) {
    return FileItem{id,
                    name,
                    space,
                    folder,
                    QStringLiteral("84 KB"),
                    false,
                    {QStringLiteral("Current · Today"), QStringLiteral("Version 2 · Yesterday"),
                     QStringLiteral("Version 1 · Last week")}};
}

// Only the action is lower-cased: "Edit", "r1" and "PORT" give "edit-environment-r1-PORT", so keys
// that differ only in case keep separate ids.
QString environmentLinkId(const QString& action, const QString& id, const QString& key) {
    return action.toLower() + QStringLiteral("-environment-") + id + QLatin1Char('-') + key;
}

// Uses the position instead of the record's text: "Edit", "d1" and 0 give "edit-dns-d1-0".
QString dnsLinkId(const QString& action, const QString& id, int index) {
    return action.toLower() + QStringLiteral("-dns-") + id + QLatin1Char('-') + QString::number(index);
}

} // namespace cr::preview
