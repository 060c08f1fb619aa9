/*
 * Feeds a QML page about one kind of resource from two sources, the view-state store and the
 * router's address. A signal from either leads to refresh(), which looks up the open resource
 * again, gathers the getters' answers and emits changed when they differ from the last set.
 * Actions run the other way: a form result becomes label and text pairs, a function in the preview
 * namespace works out the new item, and the store's own signal brings control back to refresh().
 * Store and router are null until bind() has found a scope, so they are tested before use.
 */
#include "features/preview/preview_resources_page.h"

#include "core/clock.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "core/url_form.h"

#include <QJSValueIterator>

namespace cr {

namespace {
// QML can read a QVariantMap as an object but not a C++ pair, hence the conversion. The order of
// the pairs is kept.
QVariantList rows(const OrderedTexts& values) {
    QVariantList out;
    for (const auto& [label, text] : values)
        out.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), text}});
    return out;
}
} // namespace

PreviewResourcesState::PreviewResourcesState(QObject* parent) : QObject(parent) {}

PreviewResourcesState::PreviewResourcesState(ProviderScope* scope, QObject* parent)
    : QObject(parent), scope_(scope) {
    bind();
}

// The engine calls this after construction and before it assigns the properties set in QML. The
// scope is looked up here because the object has no QML context in its constructor. kind_ is still
// empty at this first refresh; setKind() runs another once the property arrives.
void PreviewResourcesState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    bind();
}

void PreviewResourcesState::bind() {
    if (!scope_)
        return;
    // Held as QPointers to objects owned elsewhere, so they turn null when those objects are
    // destroyed.
    store_ = &scope_->read(viewStateProvider);
    router_ = &scope_->read(routerProvider);
    connect(store_, &ViewStateStore::changed, this, &PreviewResourcesState::refresh);
    connect(router_, &Router::locationChanged, this, &PreviewResourcesState::refresh);
    refresh();
}

void PreviewResourcesState::setKind(const QString& kind) {
    if (kind == kind_)
        return;
    kind_ = kind;
    refresh();
}

// The order matters: resource_ has to be replaced first, since name(), status(), overviewRows()
// and the other detail getters called for the snapshot read it.
void PreviewResourcesState::refresh() {
    const WorkspaceData* data = current();
    const QString id = address(QStringLiteral("resource"));
    // Without workspace data or a resource key in the address, nothing is open. resource_ is a
    // copy, so it does not dangle when the store changes its lists.
    resource_ = data && !id.isEmpty() ? preview::openResource(*data, kind_, id) : std::nullopt;
    // Only a change of what the page shows rebuilds it: an address that merely opens a sheet must
    // not remake the rows whose menu or button opened it.
    QVariantList next{kind_, workspace(), search(), cards(), resourceId(), name(), status(), tab(),
                      overviewRows(), configurationRows(), environmentLines(), historyLines(), userLines(),
                      backupLines(), dnsRows(), objectFolder(), objects(), documentNames()};
    // value() lets QML read an entry by label, outside the getters listed above, so the raw
    // entries join the snapshot too. A resource with two entries adds four items to the 18 already
    // there.
    if (resource_)
        for (const auto& [label, text] : resource_->values)
            next << label << text;
    // At the first call shown_ is empty and next is not, so that call signals. Later an equal list
    // ends here and revision_ keeps its number.
    if (next == shown_)
        return;
    // Both members are updated before the signal, because handlers read the getters and the
    // revision during the emit.
    shown_ = std::move(next);
    ++revision_;
    Q_EMIT changed();
}

// A missing router and a missing key both come back as an empty string, so callers test isEmpty()
// and cannot tell the two apart.
QString PreviewResourcesState::address(const QString& key) const {
    if (!router_)
        return {};
    return urlform::queryValue(router_->parsedLocation().query, key).value_or(QString());
}

ViewStateStore* PreviewResourcesState::store() const {
    return store_.data();
}

// The selected workspace name may have no data under it, so that is checked before
// state().current() is used. The pointer leads into the store's own state: use it at once and do
// not keep it past a store change.
const WorkspaceData* PreviewResourcesState::current() const {
    if (!store_ || !store_->state().data.contains(store_->state().workspace))
        return nullptr;
    return &store_->state().current();
}

QString PreviewResourcesState::workspace() const {
    return store_ ? store_->state().workspace : QString();
}

QString PreviewResourcesState::subtitle() const {
    return QStringLiteral("Manage your ") + workspace() + QStringLiteral(" resources.");
}

QString PreviewResourcesState::kindIcon() const {
    const auto k = preview::resourceKind(kind_);
    return k ? k->icon : QStringLiteral("rocket");
}

QVariantList PreviewResourcesState::cards() const {
    QVariantList out;
    const WorkspaceData* data = current();
    if (!data)
        return out;
    // The search text comes from the address, so a new search takes effect through a router change
    // and not through a setter here.
    for (const auto& r : preview::matchingResources(*data, kind_, search()))
        out.append(QVariantMap{{QStringLiteral("id"), r.id},
                               {QStringLiteral("name"), r.name},
                               {QStringLiteral("line"), preview::cardLine(r)},
                               {QStringLiteral("status"), r.status}});
    return out;
}

QString PreviewResourcesState::tab() const {
    // Asks the router directly, because address() would turn a missing key into an empty string;
    // the optional lets that case fall back to Overview.
    const auto v = router_ ? urlform::queryValue(router_->parsedLocation().query, QStringLiteral("tab"))
                           : std::nullopt;
    return v.value_or(QStringLiteral("Overview"));
}

QVariantList PreviewResourcesState::overviewRows() const {
    return resource_ ? rows(preview::overviewRows(*resource_)) : QVariantList();
}

QVariantList PreviewResourcesState::configurationRows() const {
    return resource_ ? rows(preview::configurationRows(*resource_)) : QVariantList();
}

QStringList PreviewResourcesState::environmentLines() const {
    return resource_ ? preview::environmentLines(*resource_) : QStringList();
}

// Built from environmentLines() in the same order, so the key at index i belongs to the line at
// index i. It needs no place in refresh()'s snapshot, as it changes only when the lines do.
QStringList PreviewResourcesState::environmentKeys() const {
    QStringList out;
    for (const QString& line : environmentLines())
        out.append(preview::environmentKey(line));
    return out;
}

QStringList PreviewResourcesState::historyLines() const {
    return resource_ ? preview::shownLines(*resource_, QStringLiteral("Ridirament history"),
                                           QStringLiteral("No deployments yet"))
                     : QStringList();
}

// removeUser() hands the same entry name and default text to withoutLine(). Change the literals
// together, or the list shown and the list edited may start from different defaults.
QStringList PreviewResourcesState::userLines() const {
    return resource_ ? preview::shownLines(*resource_, QStringLiteral("Users"), QStringLiteral("app_user · Read & write"))
                     : QStringList();
}

QStringList PreviewResourcesState::backupLines() const {
    return resource_ ? preview::shownLines(*resource_, QStringLiteral("Backups"), QStringLiteral("No snapshots yet"))
                     : QStringList();
}

QVariantList PreviewResourcesState::dnsRows() const {
    QVariantList out;
    if (!resource_)
        return out;
    // Two forms of a record are sent: shown is for display, while line is the text that
    // dnsFields(), applyDns() and deleteDns() take to name the record.
    for (const QString& line : preview::dnsLines(*resource_))
        out.append(QVariantMap{{QStringLiteral("line"), line},
                               {QStringLiteral("shown"), preview::dnsShown(line)},
                               {QStringLiteral("menuLabel"), preview::dnsMenuLabel(line)},
                               {QStringLiteral("index"), preview::dnsIndex(*resource_, line)}});
    return out;
}

QVariantList PreviewResourcesState::objects() const {
    QVariantList out;
    const WorkspaceData* data = current();
    if (!resource_ || !data)
        return out;
    for (const auto& f : preview::spaceObjects(*data, resource_->name, objectFolder()))
        out.append(QVariantMap{{QStringLiteral("id"), f.id},
                               {QStringLiteral("name"), f.name},
                               {QStringLiteral("folder"), f.isFolder}});
    return out;
}

QStringList PreviewResourcesState::documentNames() const {
    QStringList out;
    const WorkspaceData* data = current();
    // Files are tied to a space by its name alone, so a resource of another kind with the same
    // name would pick up that space's files without this test.
    if (!resource_ || !data || resource_->kind != QLatin1String("spaces"))
        return out;
    // Not limited to the open folder, unlike objects(). Two files called a.pdf in different
    // folders give one entry, at the place of the first.
    for (const auto& f : data->files)
        if (f.manager == resource_->name && !f.isFolder && !out.contains(f.name))
            out.append(f.name);
    return out;
}

QString PreviewResourcesState::value(const QString& label, const QString& fallback) const {
    return resource_ ? preview::entryOr(resource_->values, label, fallback) : fallback;
}

QString PreviewResourcesState::environmentLinkId(const QString& action, const QString& key) const {
    return preview::environmentLinkId(action, resourceId(), key);
}

QString PreviewResourcesState::dnsLinkId(const QString& action, int index) const {
    return preview::dnsLinkId(action, resourceId(), index);
}

int PreviewResourcesState::signOutCount() const {
    return store_ ? store_->signOutCount() : 0;
}

QVariantList PreviewResourcesState::fieldList(const QList<preview::PreviewField>& fields) {
    QVariantList out;
    for (const auto& f : fields) {
        QVariantMap m{{QStringLiteral("label"), f.label},
                      {QStringLiteral("value"), f.value},
                      {QStringLiteral("obscure"), f.obscure},
                      {QStringLiteral("multiline"), f.multiline}};
        // The key is left out for a field without options, so QML can tell a choice from a text
        // field by whether it is there.
        if (f.options)
            m.insert(QStringLiteral("options"), *f.options);
        out.append(m);
    }
    return out;
}

// Flattens the object a form returns into label and text pairs. A null or undefined result is no
// object and gives an empty form. Trimming here serves the actions that take a form: " main "
// arrives as "main", and a text of blanks arrives empty.
preview::FormResult PreviewResourcesState::formResult(const QJSValue& result) {
    preview::FormResult out;
    if (!result.isObject())
        return out;
    QJSValueIterator it(result);
    while (it.hasNext()) {
        it.next();
        out.append({it.name(), it.value().toString().trimmed()});
    }
    return out;
}

QVariantList PreviewResourcesState::createFields() const {
    const WorkspaceData* data = current();
    return data ? fieldList(preview::createFields(kind_, *data)) : QVariantList();
}

QVariantList PreviewResourcesState::configurationFields() const {
    const WorkspaceData* data = current();
    return data && resource_ ? fieldList(preview::configurationFields(*resource_, *data)) : QVariantList();
}

// The branch starts from the resource's own Branch entry, or main if there is none. The two false
// values fill the flags that sit before the options in the positional initialiser.
QVariantList PreviewResourcesState::deployFields() const {
    return fieldList({{QStringLiteral("Branch"), value(QStringLiteral("Branch"), QStringLiteral("main"))},
                      {QStringLiteral("Build mode"), QStringLiteral("Use cache"), false, false,
                       QStringList{QStringLiteral("Use cache"), QStringLiteral("Rebuild without cache")}}});
}

QVariantList PreviewResourcesState::environmentFields(const QString& line) const {
    return fieldList({{QStringLiteral("Key"), preview::environmentKey(line)},
                      {QStringLiteral("Value"), preview::environmentValue(line), true}});
}

// Each preset permission or expiry is spelled exactly as in its options. An entry other than these
// three gives no fields.
QVariantList PreviewResourcesState::appendFields(const QString& entry) const {
    if (entry == QLatin1String("Users"))
        return fieldList({{QStringLiteral("Username"), {}},
                          {QStringLiteral("Permission"), QStringLiteral("Read & write"), false, false,
                           QStringList{QStringLiteral("Read only"), QStringLiteral("Read & write")}},
                          {QStringLiteral("Password"), {}, true}});
    if (entry == QLatin1String("Access keys"))
        return fieldList({{QStringLiteral("Name"), {}},
                          {QStringLiteral("Permission"), QStringLiteral("Read only"), false, false,
                           QStringList{QStringLiteral("Read only"), QStringLiteral("Read / Write")}}});
    if (entry == QLatin1String("Sharing"))
        return fieldList({{QStringLiteral("Name"), {}},
                          {QStringLiteral("Expires"), QStringLiteral("7 days"), false, false,
                           QStringList{QStringLiteral("1 day"), QStringLiteral("7 days"), QStringLiteral("30 days")}}});
    return {};
}

// An empty line stands for a new record and is passed on as nullopt. applyDns() and
// applyEnvironment() read their line in the same way.
QVariantList PreviewResourcesState::dnsFields(const QString& line) const {
    return fieldList(preview::dnsFields(line.isEmpty() ? std::nullopt : std::optional<QString>(line)));
}

QVariantList PreviewResourcesState::uploadFields() const {
    return fieldList({{QStringLiteral("File name"), QStringLiteral("Sample document.pdf")}});
}

// The common path of the edits that replace one resource. The workspace is the one the action
// started in, so a switch made while a form was open does not redirect the edit; if it has no
// data, nothing happens. Callers pass lambdas that capture locals by reference, so
// store_->resource() has to run edit before it returns.
void PreviewResourcesState::change(const QString& workspace, const QString& id,
                                   const std::function<ResourceItem(const ResourceItem&)>& edit) {
    if (!store_ || !store_->state().data.contains(workspace))
        return;
    store_->resource(workspace, id, edit);
}

QString PreviewResourcesState::create(const QString& workspace, const QJSValue& result) {
    if (!store_ || !store_->state().data.contains(workspace))
        return {};
    return preview::addCreatedResource(*store_, workspace, kind_, formResult(result)).refusal;
}

void PreviewResourcesState::applyConfiguration(const QString& workspace, const QString& id, const QJSValue& result) {
    const auto form = formResult(result);
    change(workspace, id, [&](const ResourceItem& r) { return preview::applyConfiguration(r, form); });
}

void PreviewResourcesState::deploy(const QString& workspace, const QString& id, const QString& nameAtStart,
                                   const QJSValue& result, int signOutsSeen) {
    // A sign-out while the form was open changes the count: if 2 was noted and the store now says
    // 3, the deploy does not start.
    if (!store_ || !scope_ || store_->signOutCount() != signOutsSeen)
        return;
    const QString branch =
        preview::resultValue(formResult(result), QStringLiteral("Branch")).value_or(QStringLiteral("main"));
    // Held by the task alone: the simulation outlives this page.
    preview::simulateDeploy(store_, scope_->readShared(clockProvider), workspace, id, nameAtStart, branch);
}

void PreviewResourcesState::setEnvironment(const QString& workspace, const QString& id, const QString& environment) {
    change(workspace, id, [&](const ResourceItem& r) { return preview::withEnvironment(r, environment); });
}

void PreviewResourcesState::toggleRunning(const QString& workspace, const QString& id, const QString& statusSeen) {
    change(workspace, id, [&](const ResourceItem& r) { return preview::toggledRunning(r, statusSeen); });
}

void PreviewResourcesState::verifyDomain(const QString& workspace, const QString& id) {
    change(workspace, id, &preview::verifiedDomain);
}

QString PreviewResourcesState::applyEnvironment(const QString& workspace, const QString& id, const QString& line,
                                                const QJSValue& result) {
    const auto form = formResult(result);
    const QString key = preview::resultValue(form, QStringLiteral("Key")).value_or(QString());
    const QString text = preview::resultValue(form, QStringLiteral("Value")).value_or(QString());
    const std::optional<QString> edited = line.isEmpty() ? std::nullopt : std::optional<QString>(line);
    // withEnvironmentVariable() answers nullopt to refuse. The edit must still return an item, so
    // it hands back r unchanged and reports the refusal through this flag, read after change()
    // returns.
    bool refused = false;
    change(workspace, id, [&](const ResourceItem& r) {
        auto next = preview::withEnvironmentVariable(r, edited, key, text);
        refused = !next;
        return next.value_or(r);
    });
    return refused ? preview::environmentKeyRefusal : QString();
}

void PreviewResourcesState::deleteEnvironment(const QString& workspace, const QString& id, const QString& line) {
    change(workspace, id, [&](const ResourceItem& r) { return preview::withoutEnvironmentLine(r, line); });
}

// Goes to the store directly, since change() can replace an item but not take one away; hence its
// own workspace test.
void PreviewResourcesState::deleteResource(const QString& workspace, const QString& id) {
    if (store_ && store_->state().data.contains(workspace))
        store_->deleteResource(workspace, id);
}

void PreviewResourcesState::appendLine(const QString& workspace, const QString& id, const QString& entry,
                                       const QJSValue& result) {
    const QString line = preview::formLine(formResult(result));
    change(workspace, id, [&](const ResourceItem& r) { return preview::withPrependedLine(r, entry, line); });
}

void PreviewResourcesState::removeUser(const QString& workspace, const QString& id, const QString& line) {
    change(workspace, id, [&](const ResourceItem& r) {
        return preview::withoutLine(r, QStringLiteral("Users"), QStringLiteral("app_user · Read & write"), line);
    });
}

void PreviewResourcesState::createSnapshot(const QString& workspace, const QString& id) {
    change(workspace, id, [](const ResourceItem& r) {
        return preview::withPrependedLine(r, QStringLiteral("Backups"), preview::newSnapshotLine);
    });
}

void PreviewResourcesState::restoreSnapshot(const QString& workspace, const QString& id, const QString& line) {
    change(workspace, id, [&](const ResourceItem& r) { return preview::restoredSnapshot(r, line); });
}

void PreviewResourcesState::revokeKeys(const QString& workspace, const QString& id) {
    change(workspace, id, &preview::revokedKeys);
}

void PreviewResourcesState::renewCertificate(const QString& workspace, const QString& id) {
    change(workspace, id, &preview::renewedCertificate);
}

void PreviewResourcesState::applyDns(const QString& workspace, const QString& id, const QString& line,
                                     const QJSValue& result) {
    const auto form = formResult(result);
    const std::optional<QString> edited = line.isEmpty() ? std::nullopt : std::optional<QString>(line);
    change(workspace, id, [&](const ResourceItem& r) { return preview::withDnsRecord(r, edited, form); });
}

void PreviewResourcesState::deleteDns(const QString& workspace, const QString& id, const QString& line) {
    change(workspace, id, [&](const ResourceItem& r) { return preview::withoutDnsRecord(r, line); });
}

QString PreviewResourcesState::parentFolder() const {
    const WorkspaceData* data = current();
    return data ? preview::parentFolder(*data, objectFolder()).value_or(QString()) : QString();
}

void PreviewResourcesState::upload(const QString& workspace, const QString& space, const QString& folder,
                                   const QJSValue& result) {
    if (!store_ || !store_->state().data.contains(workspace))
        return;
    const QString name =
        preview::resultValue(formResult(result), QStringLiteral("File name")).value_or(QString());
    // A missing file name and one made of blanks are both empty by now, and no file is added.
    if (name.isEmpty())
        return;
    store_->addFile(workspace, preview::sampleObject(store_->id(), name, space, folder));
}


} // namespace cr
