/*
 * Serves the file manager's QML with rows, menus and picker choices taken from the view-state
 * store, and passes its edits back to that store. Reads go through files() to static rules that
 * take a plain list, and the matching items leave as maps. Edits look the id up with find() or
 * check files() first, which also proves that the store is there. After a store change the
 * revision is raised and changed() is emitted, so bindings read again. A scope has to be set
 * before anything but empty answers comes back.
 */
#include "features/preview/preview_files_state.h"

#include "core/view_state/view_state_store.h"
#include "navigation/app_context.h"

#include <QSet>

#include <algorithm>

namespace cr {

PreviewFilesState::PreviewFilesState(QObject* parent) : QObject(parent) {}

// QML calls this before it sets the object's properties. A scope given earlier through setScope is
// kept, so the engine lookup is only the fallback.
void PreviewFilesState::classBegin() {
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void PreviewFilesState::setScope(ProviderScope* scope) {
    scope_ = scope;
    if (!scope_)
        return;
    // Held through a QPointer, so it turns null if the store is destroyed and the readers below
    // fall back to empty answers.
    store_ = &scope_->read(viewStateProvider);
    connect(store_, &ViewStateStore::changed, this, [this] {
        ++revision_;
        Q_EMIT changed();
    });
}

QString PreviewFilesState::workspace() const { return store_ ? store_->state().workspace : QString(); }

// Null both without a store and when the current workspace has no data. The pointer leads into the
// store's own state, so use it at once and do not keep it across an edit.
const QList<FileItem>* PreviewFilesState::files() const {
    if (!store_ || !store_->state().data.contains(store_->state().workspace))
        return nullptr;
    return &store_->state().current().files;
}

// Returns a copy, so the item stays valid while the store is being changed.
std::optional<FileItem> PreviewFilesState::find(const QString& id) const {
    if (const auto* all = files())
        for (const FileItem& f : *all)
            if (f.id == id)
                return f;
    return std::nullopt;
}

int PreviewFilesState::countIn(const QList<FileItem>& files, const QString& manager) {
    return int(std::count_if(files.begin(), files.end(), [&](const FileItem& f) { return f.manager == manager; }));
}

// An empty folder id means the manager's top level, which is available even with no files in it. A
// folder of another manager does not count.
bool PreviewFilesState::available(const QList<FileItem>& files, const QString& manager, const QString& folder) {
    if (!managers.contains(manager))
        return false;
    if (folder.isEmpty())
        return true;
    return std::any_of(files.begin(), files.end(), [&](const FileItem& f) {
        return f.id == folder && f.isFolder && f.manager == manager;
    });
}

QList<FileItem> PreviewFilesState::shown(const QList<FileItem>& files, const QString& manager,
                                         const QString& folder, const QString& search) {
    const QString needle = search.toLower();
    QList<FileItem> out;
    // Only direct children of the folder are listed, and a search does not descend. An empty
    // search matches every name, since each string contains the empty one.
    for (const FileItem& f : files)
        if (f.manager == manager && f.parent == folder && f.name.toLower().contains(needle))
            out.append(f);
    return out;
}

QStringList PreviewFilesState::menuOf(const FileItem& item) {
    QStringList m{QStringLiteral("Rename"), QStringLiteral("Copy"), QStringLiteral("Move"), QStringLiteral("Share")};
    if (!item.isFolder)
        m.append(QStringLiteral("Versions"));
    m.append(QStringLiteral("Delete"));
    return m;
}

QList<FileItem> PreviewFilesState::candidates(const QList<FileItem>& files, const FileItem& item) {
    QList<FileItem> out;
    for (const FileItem& f : files)
        if (f.isFolder && f.manager == item.manager && f.id != item.id)
            out.append(f);
    return out;
}

// An engaged but empty result means the top level, while nullopt means no such choice. Callers
// must test the optional and not the string.
std::optional<QString> PreviewFilesState::targetOf(const QList<FileItem>& files, const FileItem& item,
                                                   const QString& choice) {
    if (choice == QLatin1String("Root"))
        return QString();
    for (const FileItem& f : candidates(files, item))
        if (f.name == choice)
            return f.id;
    return std::nullopt;
}

// Climbs from target towards the top. With b lying in a, inside(files, a, b) looks at b, then at
// its parent a, and answers true. An empty target, the top level, is false at once.
bool PreviewFilesState::inside(const QList<FileItem>& files, const QString& itemId, const QString& target) {
    QSet<QString> seen;
    QString at = target;
    // The chain of parents up to the top; a broken or looping chain ends the walk.
    while (!at.isEmpty() && !seen.contains(at)) {
        if (at == itemId)
            return true;
        seen.insert(at);
        // Stays empty when no file has the id, which ends the loop.
        QString parent;
        for (const FileItem& f : files)
            if (f.id == at) {
                parent = f.parent;
                break;
            }
        at = parent;
    }
    return false;
}

int PreviewFilesState::count(const QString& manager) const {
    const auto* all = files();
    return all ? countIn(*all, manager) : 0;
}

bool PreviewFilesState::isAvailable(const QString& manager, const QString& folder) const {
    const auto* all = files();
    return all && available(*all, manager, folder);
}

// The "folder" key holds the flag that tells a folder from a file; the id of the containing folder
// is under "parent".
QVariantMap PreviewFilesState::mapOf(const FileItem& f) const {
    return {{QStringLiteral("id"), f.id},         {QStringLiteral("name"), f.name},
            {QStringLiteral("folder"), f.isFolder}, {QStringLiteral("size"), f.size},
            {QStringLiteral("parent"), f.parent},   {QStringLiteral("manager"), f.manager},
            {QStringLiteral("versions"), f.versions}};
}

QVariantList PreviewFilesState::items(const QString& manager, const QString& folder, const QString& search) const {
    QVariantList out;
    if (const auto* all = files())
        for (const FileItem& f : shown(*all, manager, folder, search))
            out.append(mapOf(f));
    return out;
}

QVariantList PreviewFilesState::allItems(const QString& manager) const {
    QVariantList out;
    if (const auto* all = files())
        for (const FileItem& f : *all)
            if (f.manager == manager)
                out.append(mapOf(f));
    return out;
}

QVariantMap PreviewFilesState::item(const QString& id) const {
    const auto f = find(id);
    return f ? mapOf(*f) : QVariantMap();
}

QStringList PreviewFilesState::menus(const QString& id) const {
    const auto f = find(id);
    return f ? menuOf(*f) : QStringList();
}

QStringList PreviewFilesState::pickerChoices(const QString& id) const {
    const auto f = find(id);
    if (!f)
        return {};
    QStringList out{QStringLiteral("Root")};
    // files() cannot be null here, because find() has just returned an item from it.
    for (const FileItem& c : candidates(*files(), *f))
        out.append(c.name);
    return out;
}

QString PreviewFilesState::shareText(const QString& id, const QString& access, const QString& expires) const {
    return shareAddress(id) + QStringLiteral("\n\n") + access + QStringLiteral(" · Expires in ") + expires;
}

void PreviewFilesState::rename(const QString& id, const QString& name) {
    // The lookup guards the store pointer as well as the id: without a store find() has no result.
    if (find(id))
        store_->file(workspace(), id, [&](const FileItem& f) { return f.copyWith({.name = name}); });
}

void PreviewFilesState::remove(const QString& id) {
    if (find(id))
        store_->deleteFile(workspace(), id);
}

void PreviewFilesState::copyTo(const QString& id, const QString& choice) {
    const auto f = find(id);
    if (!f)
        return;
    if (const auto target = targetOf(*files(), *f, choice))
        store_->copyFile(workspace(), *f, *target);
}

// The answer is also empty for an unknown id or choice, and then nothing changes.
QString PreviewFilesState::moveTo(const QString& id, const QString& choice) {
    const auto f = find(id);
    if (!f)
        return {};
    const auto target = targetOf(*files(), *f, choice);
    if (!target)
        return {};
    // Must run before the edit: a folder placed below itself would form a parent loop that no
    // longer reaches the top level.
    if (inside(*files(), f->id, *target))
        return selfMoveText;
    store_->file(workspace(), id, [&](const FileItem& item) { return item.copyWith({.parent = *target}); });
    return {};
}

void PreviewFilesState::restoreVersion(const QString& id, const QString& version) {
    if (!find(id))
        return;
    store_->update(workspace(), [&](const WorkspaceData& w) {
        QList<FileItem> list = w.files;
        // Works on a copy of the list and hands it back as a whole. Earlier entries stay:
        // restoring "Version 1 · Last week" puts "Restored Version 1 · Last week" in front of
        // them.
        for (FileItem& f : list)
            if (f.id == id)
                f.versions.prepend(QStringLiteral("Restored ") + version);
        return w.copyWith({.files = list});
    });
}

QString PreviewFilesState::add(const QString& manager, const QString& parent, const QString& name, bool folder) {
    if (!files())
        return {};
    // Files and folders alike get the same sample size and version list. The id is taken from the
    // store first, so it can be returned to the caller.
    FileItem f{store_->id(),
               name,
               manager,
               parent,
               QStringLiteral("84 KB"),
               folder,
               {QStringLiteral("Current · Today"), QStringLiteral("Version 2 · Yesterday"),
                QStringLiteral("Version 1 · Last week")}};
    store_->addFile(workspace(), f);
    return f.id;
}

} // namespace cr
