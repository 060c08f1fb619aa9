/*
 * Keeps one ViewState and replaces it whole instead of editing it in place. An operation builds
 * the next state from the present or a fresh one and hands it to replace, which stores it and
 * emits changed. Sample-data edits go through update first, which rebuilds the entry of one
 * workspace and leaves the others as they were. The provider at the end passes the signal on to
 * the scope's watchers. The references returned lead to the stored state itself, so they show
 * later operations too.
 */
#include "core/view_state/view_state_store.h"

#include "core/json_read.h"

#include <QSet>

namespace cr {

// A field that is set overwrites even when its value is false or empty: a phone of "" clears the
// phone, while an absent phone keeps the old one.
ViewState ViewState::copyWith(const Changes& c) const {
    ViewState s = *this;
    if (c.signedIn)
        s.signedIn = *c.signedIn;
    if (c.notifications)
        s.notifications = *c.notifications;
    if (c.remoteImages)
        s.remoteImages = *c.remoteImages;
    if (c.workspace)
        s.workspace = *c.workspace;
    if (c.name)
        s.name = *c.name;
    if (c.email)
        s.email = *c.email;
    if (c.phone)
        s.phone = *c.phone;
    if (c.mailbox)
        s.mailbox = *c.mailbox;
    if (c.language)
        s.language = *c.language;
    if (c.cache)
        s.cache = *c.cache;
    if (c.theme)
        s.theme = *c.theme;
    if (c.sessions)
        s.sessions = *c.sessions;
    if (c.connected)
        s.connected = *c.connected;
    if (c.data)
        s.data = *c.data;
    return s;
}

// The chosen workspace is the first name and every name gets an entry in data, so current() finds
// its key. Fields not assigned here keep the defaults of the struct.
ViewState ViewState::initial() {
    ViewState s;
    s.workspace = sample::workspaceNames.first();
    s.name = sample::personName;
    s.email = sample::personEmail;
    s.phone = sample::personPhone;
    s.mailbox = sample::primaryMailbox;
    s.language = QStringLiteral("English");
    s.cache = QStringLiteral("124 MB");
    s.sessions = {QStringLiteral("This device · Windows"), QStringLiteral("Android · Last active yesterday")};
    s.connected = {QStringLiteral("Google")};
    for (const auto& name : sample::workspaceNames)
        s.data.set(name, seedWorkspace(name));
    return s;
}

ViewStateStore::ViewStateStore(QObject* parent) : QObject(parent), state_(ViewState::initial()) {}

// The state is stored before the signal goes out, so a directly connected slot already reads the
// new one. There is no comparison with the old state: an equal one is announced too.
const ViewState& ViewStateStore::replace(ViewState next) {
    state_ = std::move(next);
    Q_EMIT changed();
    return state_;
}

const ViewState& ViewStateStore::login(const QString& phone) {
    // The designated names here and below must stand in the order in which Changes declares them,
    // or the code does not compile.
    return replace(state_.copyWith({.signedIn = true, .phone = phone}));
}

const ViewState& ViewStateStore::logout() {
    // Counted before replace, so that a slot of changed sees the new number. nextLocalId_ is left
    // alone, which keeps ids from repeating after a sign-out.
    ++signOutCount_;
    ViewState fresh = ViewState::initial();
    // The theme is the one part of the state that outlives the sign-out.
    fresh.theme = state_.theme;
    return replace(std::move(fresh));
}

void ViewStateStore::switchWorkspace(const QString& key) {
    // An unknown key is ignored without a signal, so current() cannot be led to a missing entry
    // from here.
    if (state_.data.contains(key))
        replace(state_.copyWith({.workspace = key}));
}

const ViewState& ViewStateStore::settings(const ViewStateSettings& s) {
    // The optionals are handed over as they are, so a setting that is absent stays unchanged.
    return replace(state_.copyWith({.notifications = s.notifications,
                                    .remoteImages = s.remoteImages,
                                    .name = s.name,
                                    .email = s.email,
                                    .mailbox = s.mailbox,
                                    .language = s.language,
                                    .cache = s.cache,
                                    .theme = s.theme,
                                    .sessions = s.sessions,
                                    .connected = s.connected}));
}

const ViewState& ViewStateStore::liveIdentity(const Json& profile, const Json& workspaces,
                                         const QString& publicId) {
    WorkspaceDataMap data;
    // Each listed workspace gets an empty entry, with no sample records. A publicId that occurs
    // twice ends as one entry, because set replaces.
    if (workspaces.is_array())
        for (const auto& w : workspaces)
            data.set(json::text(w, "publicId"), WorkspaceData{});
    // With no workspace listed, an entry under the empty key keeps current() working for an empty
    // publicId.
    if (data.size() == 0)
        data.set(QString(), WorkspaceData{});
    ViewState s;
    s.signedIn = true;
    s.notifications = true;
    s.remoteImages = false;
    // Stored without a look at data: current() throws unless publicId is one of the keys entered
    // above.
    s.workspace = publicId;
    s.name = json::text(profile, "displayName");
    s.email = json::text(profile, "email");
    s.phone = json::text(profile, "mobileE164");
    s.language = QStringLiteral("English");
    s.cache = QStringLiteral("124 MB");
    // Only the theme is taken over from the old state; mailbox, sessions and connected start out
    // empty.
    s.theme = state_.theme;
    s.data = std::move(data);
    return replace(std::move(s));
}

// The counter starts at 20, so the first call gives "local-20" and the next "local-21". Drawing an
// id emits no signal.
QString ViewStateStore::id() {
    return QStringLiteral("local-") + QString::number(nextLocalId_++);
}

const ViewState& ViewStateStore::update(const QString& workspace,
                                   const std::function<WorkspaceData(const WorkspaceData&)>& change) {
    WorkspaceDataMap data = state_.data;
    // The change reads the old entry, which stays in state_ until replace. If the key is unknown
    // or the change throws, nothing has been stored or announced.
    data.set(workspace, change(state_.data.at(workspace)));
    return replace(state_.copyWith({.data = std::move(data)}));
}

namespace {
// Keeps the order of the list. An id that is not found gives an equal list, and the caller's
// update still emits changed.
template <class T, class F> QList<T> replaceById(const QList<T>& list, const QString& id, const F& change) {
    QList<T> out;
    out.reserve(list.size());
    for (const auto& item : list)
        out.append(item.id == id ? change(item) : item);
    return out;
}
template <class T> QList<T> withoutId(const QList<T>& list, const QString& id) {
    QList<T> out;
    for (const auto& item : list)
        if (item.id != id)
            out.append(item);
    return out;
}
} // namespace

const ViewState& ViewStateStore::resource(const QString& workspace, const QString& id,
                                     const std::function<ResourceItem(const ResourceItem&)>& change) {
    return update(workspace, [&](const WorkspaceData& w) {
        return w.copyWith({.resources = replaceById(w.resources, id, change)});
    });
}

const ViewState& ViewStateStore::addResource(const QString& workspace, const ResourceItem& item) {
    return update(workspace, [&](const WorkspaceData& w) {
        auto list = w.resources;
        // Appended without a check for an equal id; later edits by id would reach both records.
        list.append(item);
        return w.copyWith({.resources = list});
    });
}

const ViewState& ViewStateStore::deleteResource(const QString& workspace, const QString& id) {
    return update(workspace, [&](const WorkspaceData& w) {
        return w.copyWith({.resources = withoutId(w.resources, id)});
    });
}

const ViewState& ViewStateStore::file(const QString& workspace, const QString& id,
                                 const std::function<FileItem(const FileItem&)>& change) {
    return update(workspace, [&](const WorkspaceData& w) {
        return w.copyWith({.files = replaceById(w.files, id, change)});
    });
}

const ViewState& ViewStateStore::addFile(const QString& workspace, const FileItem& item) {
    return update(workspace, [&](const WorkspaceData& w) {
        auto list = w.files;
        list.append(item);
        return w.copyWith({.files = list});
    });
}

const ViewState& ViewStateStore::copyFile(const QString& workspace, const FileItem& item,
                                     const QString& targetFolder) {
    // Children are looked up in the list as it was before the copy, so copying a folder into its own
    // subtree ends.
    const QList<FileItem> before = state_.data.at(workspace).files;
    QList<FileItem> copies;
    // A std::function, so that the lambda can call itself. A copy is appended before its children,
    // and the recursion relies on parent links that form no circle.
    std::function<void(const FileItem&, const QString&, bool)> copyTo =
        [&](const FileItem& source, const QString& parent, bool chosen) {
            // Copying folder "Docs" that holds "a.txt" gives "Copy of Docs" in the target folder
            // and, under its new id, an "a.txt" with its name unchanged. The manager stays that of
            // the source.
            FileItem copy{id(),           chosen ? QStringLiteral("Copy of ") + source.name : source.name,
                          source.manager, parent,
                          source.size,    source.isFolder,
                          source.versions};
            copies.append(copy);
            for (const auto& child : before)
                if (child.parent == source.id)
                    copyTo(child, copy.id, false);
        };
    copyTo(item, targetFolder, true);
    return update(workspace, [&](const WorkspaceData& w) {
        auto list = w.files;
        list.append(copies);
        return w.copyWith({.files = list});
    });
}

const ViewState& ViewStateStore::deleteFile(const QString& workspace, const QString& id) {
    return update(workspace, [&](const WorkspaceData& w) {
        QSet<QString> removed{id};
        // Repeats until a pass adds nothing, since a child may stand before its parent. With the
        // list c (in b), b (in a), a, deleting a adds b in the first pass and c in the second; the
        // third finds nothing and ends the loop.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& f : w.files)
                if (removed.contains(f.parent) && !removed.contains(f.id)) {
                    removed.insert(f.id);
                    grew = true;
                }
        }
        QList<FileItem> kept;
        for (const auto& f : w.files)
            if (!removed.contains(f.id))
                kept.append(f);
        return w.copyWith({.files = kept});
    });
}

const ViewState& ViewStateStore::mail(const QString& workspace, const QString& id,
                                 const std::function<MailItem(const MailItem&)>& change) {
    return update(workspace, [&](const WorkspaceData& w) {
        return w.copyWith({.mails = replaceById(w.mails, id, change)});
    });
}

const ViewState& ViewStateStore::saveMail(const QString& workspace, const MailItem& item) {
    return update(workspace, [&](const WorkspaceData& w) {
        // Removing the id first makes this both insert and replace; a mail saved again moves to
        // the end of the list.
        auto list = withoutId(w.mails, item.id);
        list.append(item);
        return w.copyWith({.mails = list});
    });
}

const ViewState& ViewStateStore::notify(const QString& workspace, const QString& text) {
    return update(workspace, [&](const WorkspaceData& w) {
        auto list = w.notifications;
        // Put in front to keep the list newest first.
        list.prepend(text);
        return w.copyWith({.notifications = list});
    });
}

const Provider<ViewStateStore> viewStateProvider{QStringLiteral("viewState"), [](ProviderRef& ref) {
                                           auto store = makeShared<ViewStateStore>();
                                           ProviderScope* scope = &ref.scope();
                                           // The scope is the context object, so the connection
                                           // ends with it and the captured pointer is not used
                                           // afterwards. The key must be the same text as the
                                           // provider's name above.
                                           QObject::connect(store.get(), &ViewStateStore::changed, scope, [scope] {
                                               scope->notifyKey(QStringLiteral("viewState"));
                                           });
                                           return store;
                                       }};

} // namespace cr
