/*
 * Keeps the open sheets and the panels item of the address in step, in both directions. Opening or
 * finishing a sheet writes the address, while a changed address schedules a pass of reconcile
 * after the next frame, and passes repeat until both agree. The scope, which is the address
 * without the items that belong to sheets, tells on which page a sheet was opened. A lock lets one
 * opening run at a time, and busy_ does the same for passes. Without a controller, the functions
 * of overlaylinks keep a process-wide list and leave the address alone.
 */
#include "navigation/overlay_links.h"
#include "core/json_read.h"

#include "core/url_form.h"

#include <QCoroSignal>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringList>

namespace cr {

namespace {
const QString panelsKey = QStringLiteral("panels");
const QString searchKey = QStringLiteral("search");
const QString tabKey = QStringLiteral("tab");
// The wizard's step lives in the address while its sheet stays open: a step change is not a new page.
const QString createStepKey = QStringLiteral("createStep");
const QString recordKey = QStringLiteral("record");
// What a resource detail keeps in the address: moving within the sheet is not another page.
const QStringList detailKeys = {tabKey, QStringLiteral("schema"), QStringLiteral("table"),
                                QStringLiteral("rowPage")};
// A panel with this id makes scopeFor drop the detail keys as well.
const QString liveResourceId = QStringLiteral("live-resource");

QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

// The first difference ends the count: [mail, file, tag] against [mail, tag] gives 1, although tag
// is in both.
int commonPrefix(const QList<PanelLink>& a, const QList<PanelLink>& b) {
    int i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}
} // namespace

// ---- PanelLink

nlohmann::ordered_json PanelLink::toJson() const {
    // The ordered type keeps id ahead of args and the arguments in their own order, so the same
    // link gives the same text each time. Empty arguments are left out altogether.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = id.toStdString();
    if (!args.isEmpty()) {
        nlohmann::ordered_json a = nlohmann::ordered_json::object();
        for (const auto& [key, value] : args)
            a[key.toStdString()] = value.toStdString();
        o["args"] = std::move(a);
    }
    return o;
}

QString PanelLink::jsonText() const {
    return fromStd(toJson().dump());
}

// ---- PropertyOverlayLocation

PropertyOverlayLocation::PropertyOverlayLocation(QObject* router, QObject* parent)
    : OverlayLocation(parent), router_(router) {
    // The router is reached through its meta-object alone, so any QObject with a location property
    // fits. A missing property or notify signal is no error, but then changed is not forwarded and
    // an edit of the address starts no pass.
    if (!router)
        return;
    const QMetaObject* mo = router->metaObject();
    const int index = mo->indexOfProperty("location");
    if (index < 0)
        return;
    const QMetaProperty prop = mo->property(index);
    if (prop.hasNotifySignal())
        connect(router, prop.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSignal("changed()")));
}

QString PropertyOverlayLocation::current() const {
    return router_ ? router_->property("location").toString() : QString();
}

void PropertyOverlayLocation::go(const QString& location) {
    if (router_)
        QMetaObject::invokeMethod(router_, "go", Q_ARG(QString, location));
}

// ---- OverlaySheet

OverlaySheet::OverlaySheet(QObject* parent) : QObject(parent), state_(std::make_shared<SheetResultState>()) {}

OverlaySheet::~OverlaySheet() {
    // A sheet that dies unfinished ends with no result, which releases whoever still waits for it.
    finish(std::nullopt);
}

QCoro::Task<bool> OverlaySheet::confirmDismiss() {
    if (!confirmDismiss_)
        co_return true;
    // The copy keeps the function alive while it is suspended, even if the sheet is destroyed in
    // the meantime.
    auto fn = confirmDismiss_;
    try {
        co_return co_await fn();
    } catch (...) {
        // A check that throws counts as a refusal, so the sheet stays open.
        co_return false;
    }
}

// The first result wins and later calls do nothing. Flag and result are stored before done is
// emitted, because waiters read them as soon as they resume. The signal done also reaches the
// controller, which takes the panel off its list before finishedChanged tells the view to close.
void OverlaySheet::finish(std::optional<QVariant> result) {
    if (state_->finished)
        return;
    state_->finished = true;
    state_->result = std::move(result);
    auto state = state_;
    Q_EMIT state->done();
    Q_EMIT finishedChanged();
}

QCoro::Task<std::optional<QVariant>> OverlaySheet::waitResult() const {
    // Waiting on the shared state rather than on the sheet lets the result outlive the sheet.
    auto state = state_;
    if (!state->finished)
        co_await qCoro(state.get(), &SheetResultState::done);
    co_return std::optional<QVariant>(state->result);
}

// ---- OverlayLinkController

OverlayLinkController::OverlayLinkController(OverlayLocation* location, QObject* parent)
    : QObject(parent), location_(location) {
    // Every change of the address asks for a pass; without a built host that does nothing.
    if (location)
        connect(location, &OverlayLocation::changed, this, &OverlayLinkController::schedule);
}

OverlayLinkController::~OverlayLinkController() = default;

QString OverlayLinkController::scope() const {
    return location_ ? scopeFor(location_->current()) : QString();
}

// Two addresses with the same scope are the same page, whatever sheets they name. For example,
// /files with tab, sort and panels items keeps tab and sort, but keeps only sort when panels names
// the live-resource sheet or a record item is present, because tab then belongs to the sheet.
QString OverlayLinkController::scopeFor(const QString& address) {
    auto loc = urlform::parseLocation(address);
    bool hasRecord = false;
    for (const auto& item : loc.query)
        if (item.first == recordKey)
            hasRecord = true;
    bool dropTab = hasRecord;
    if (!dropTab)
        for (const auto& link : desired(address))
            if (link.id == liveResourceId)
                dropTab = true;
    urlform::QueryItems kept;
    for (const auto& item : loc.query) {
        if (item.first == panelsKey || item.first == searchKey || item.first == createStepKey ||
            (dropTab && detailKeys.contains(item.first)))
            continue;
        kept.append(item);
    }
    return urlform::formatLocation(loc.path, kept);
}

QList<PanelLink> OverlayLinkController::desired() const {
    return location_ ? desired(location_->current()) : QList<PanelLink>();
}

// The list is taken whole or not at all: a missing, overlong or malformed value gives an empty
// list, which means that no sheet is wanted. Entries beyond maxPanels are cut off before they are
// looked at, so their form does not matter.
QList<PanelLink> OverlayLinkController::desired(const QString& address) {
    const auto loc = urlform::parseLocation(address);
    QString value;
    bool found = false;
    for (const auto& item : loc.query)
        if (item.first == panelsKey) {
            value = item.second;
            found = true;
        }
    if (!found || value.size() > maxPanelsLength)
        return {};
    // The last argument turns off exceptions; broken text comes back as a discarded value, tested
    // next.
    const auto json = nlohmann::ordered_json::parse(value.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return {};
    QList<PanelLink> links;
    const std::size_t count = std::min<std::size_t>(json.size(), maxPanels);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& element = json[i];
        if (!element.is_object())
            return {};
        const auto idIt = element.find("id");
        if (idIt == element.end() || !idIt->is_string())
            return {};
        PanelLink link;
        link.id = fromStd(idIt->get<std::string>());
        const auto argsIt = element.find("args");
        // Absent and null arguments both mean none, while any other value that is not an object
        // refuses the whole list.
        if (argsIt != element.end() && !argsIt->is_null()) {
            if (!argsIt->is_object())
                return {};
            // Unlike a reply's fields, a null argument keeps its JSON form: the address round-trips it.
            for (auto it = argsIt->begin(); it != argsIt->end(); ++it)
                link.args.append({fromStd(it.key()),
                                  it->is_null() ? QStringLiteral("null") : json::text(it.value())});
        }
        links.append(std::move(link));
    }
    return links;
}

// Changes the panels item alone and leaves the other query items in their order; an empty list
// removes it. restoreUri replaces the current address as the starting point, which is how a
// refused page change leads back to the former page. The router's change signal then schedules
// another pass, which finds nothing to do if the list matches the open sheets.
void OverlayLinkController::write(const QList<PanelLink>& links, const std::optional<QString>& restoreUri) {
    if (!location_)
        return;
    auto loc = urlform::parseLocation(restoreUri.value_or(location_->current()));
    QString value;
    if (!links.isEmpty()) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& link : links)
            array.push_back(link.toJson());
        value = fromStd(array.dump());
    }
    bool replaced = false;
    for (qsizetype i = 0; i < loc.query.size(); ++i) {
        if (loc.query[i].first != panelsKey)
            continue;
        if (links.isEmpty())
            loc.query.removeAt(i);
        else
            loc.query[i].second = value;
        replaced = true;
        // Leaving the loop here also means that the indexes shifted by removeAt are not used
        // again.
        break;
    }
    if (!replaced && !links.isEmpty())
        loc.query.append({panelsKey, value});
    location_->go(urlform::formatLocation(loc.path, loc.query));
}

// The links come bottom sheet first, in the order they were opened, which is also their order in
// the address.
QList<PanelLink> OverlayLinkController::linksOfScope(const QString& scope) const {
    QList<PanelLink> links;
    for (const auto& panel : open_)
        if (panel.scope == scope)
            links.append(panel.link);
    return links;
}

QList<PanelLink> OverlayLinkController::openLinks() const {
    QList<PanelLink> links;
    for (const auto& panel : open_)
        links.append(panel.link);
    return links;
}

QSet<QString> OverlayLinkController::activePanelIds() const {
    QSet<QString> ids;
    for (const auto& panel : open_)
        ids.insert(panel.link.id);
    return ids;
}

OverlayLinkController::RestoreHandler
OverlayLinkController::registerHandler(const QString& scope, const QString& id, RestoreHandler handler) {
    // Registering the same scope and id again replaces the earlier handler, so a page may register
    // anew whenever it is built.
    handlers_.insert(keyOf(scope, id), handler);
    return handler;
}

bool OverlayLinkController::hasHandler(const QString& scope, const QString& id) const {
    return handlers_.contains(keyOf(scope, id));
}

int OverlayLinkController::attemptsFor(const QString& scope, const QString& id) const {
    return attempts_.value(keyOf(scope, id));
}

bool OverlayLinkController::actionRunning(const QString& id) const {
    return running_.contains(keyOf(scope(), id));
}

bool OverlayLinkController::runAction(const QString& id, ActionHandler handler) {
    // The key holds the scope at the time of the call. The task removes this same key at its end,
    // even if the address has moved to another page by then.
    const QString key = keyOf(scope(), id);
    if (running_.contains(key))
        return false;
    // The mark must be set before the task starts: the coroutine runs at once and may finish, and
    // remove the mark, within this call.
    running_.insert(key);
    runActionTask(key, std::move(handler));
    return true;
}

QCoro::Task<void> OverlayLinkController::runActionTask(QString key, ActionHandler handler) {
    // The handler may wait longer than the controller lives, so the mark is removed through a
    // guarded pointer.
    QPointer<OverlayLinkController> self(this);
    try {
        co_await handler();
    } catch (...) {
        // The action's own failure; the mark goes either way.
    }
    if (self)
        self->running_.remove(key);
}

void OverlayLinkController::setHost(OverlaySheetHost* host) {
    host_ = host;
}

// A host that has already been replaced must not take its successor away, so only the current one
// is cleared.
void OverlayLinkController::clearHost(OverlaySheetHost* host) {
    if (host_ == host)
        host_ = nullptr;
}

// Ends when the sheet finishes, with the sheet's result, or at once with none when it could not
// open. The scope is read before the wait for the lock, so the sheet belongs to the page on which
// it was asked for. The lock covers openLocked only; other sheets can open on top while this one
// waits for its result.
QCoro::Task<std::optional<QVariant>>
OverlayLinkController::open(QPointer<QObject> context, QPointer<OverlaySheet> sheet, PanelLink link) {
    const QString s = scope();
    bool restoration = false;
    if (restoring_) {
        // A restore handler called us before its first wait: the address's link wins.
        link = *restoring_;
        restoration = true;
    }
    auto state = co_await openLocked(context, sheet, std::move(link), restoration, s);
    if (!state)
        co_return std::nullopt;
    // A finished state does not emit done again, so waiting for it would never end.
    if (!state->finished)
        co_await qCoro(state.get(), &SheetResultState::done);
    co_return std::optional<QVariant>(state->result);
}

// Runs the whole opening under the lock: reuse a sheet that is already open, ask the sheets that
// have to go, close them, push the new one and write the address. Nothing closes until every
// question has been answered with yes, so one refusal leaves the stack as it was. The caller gets
// the state to wait on, or null when nothing opened.
QCoro::Task<std::shared_ptr<SheetResultState>>
OverlayLinkController::openLocked(QPointer<QObject> context, QPointer<OverlaySheet> sheet, PanelLink link,
                                  bool restoration, QString s) {
    QPointer<OverlayLinkController> self(this);
    co_await lock_.lock();
    AsyncMutex::Guard guard(lock_);

    // Asking again for a link that is open on this page joins the wait for the existing sheet; the
    // sheet passed in is not shown.
    for (const auto& panel : open_)
        if (panel.scope == s && panel.link == link)
            co_return std::shared_ptr<SheetResultState>(panel.result);
    if (!context || !sheet || !hostUsable())
        co_return std::shared_ptr<SheetResultState>();

    // Open sheets that the new one does not accept beneath it have to close, whatever page they
    // belong to. With mail and file open and a new sheet that allows only mail, toClose holds
    // file.
    const QSet<QString> allowed = sheet->allowedParentDrawers();
    QList<OpenPanel> toClose; // topmost first
    for (qsizetype i = open_.size() - 1; i >= 0; --i)
        if (!allowed.contains(open_[i].link.id))
            toClose.append(open_[i]);
    for (const auto& panel : toClose) {
        if (!panel.sheet || !panel.sheet->hasConfirmDismiss())
            continue;
        QPointer<OverlaySheet> beneath = panel.sheet;
        const bool ok = co_await beneath->confirmDismiss();
        if (!self)
            co_return std::shared_ptr<SheetResultState>();
        if (!ok) {
            // The address may already name the sheet that was refused, so it is set back to what
            // is open.
            write(linksOfScope(s));
            co_return std::shared_ptr<SheetResultState>();
        }
    }
    // The questions can take any length of time, and the new sheet or the host may have gone
    // meanwhile.
    if (!sheet || !hostUsable())
        co_return std::shared_ptr<SheetResultState>();

    // Each panel leaves open_ before its sheet is removed. Removal finishes the sheet, and
    // onSheetFinished would otherwise still find it and write an address halfway through the
    // exchange. The search goes by result because positions may have changed during the questions.
    for (const auto& panel : toClose) {
        for (qsizetype i = 0; i < open_.size(); ++i)
            if (open_[i].result == panel.result) {
                open_.removeAt(i);
                break;
            }
        if (panel.sheet && panel.sheet->active())
            host_->removeSheet(panel.sheet);
    }

    auto state = sheet->resultState();
    // The panel is listed and connected before the push, so a sheet that finishes as early as that
    // is already known to onSheetFinished.
    open_.append(OpenPanel{link, sheet, state, s});
    connect(state.get(), &SheetResultState::done, this, [this, state, s] { onSheetFinished(state, s); });
    if (!host_->pushSheet(sheet)) {
        open_.removeLast();
        co_return std::shared_ptr<SheetResultState>();
    }
    sheet->markPushed();
    // A restored sheet comes from an address that lists it already, so there is nothing to write.
    // If other sheets had to close for it, the list has changed and the address must follow.
    if (!(restoration && toClose.isEmpty()))
        write(linksOfScope(s));
    // The address may name further sheets above this one, or may have changed during the opening;
    // the next pass finds out.
    schedule();
    co_return state;
}

void OverlayLinkController::onSheetFinished(const std::shared_ptr<SheetResultState>& state,
                                            const QString& s) {
    qsizetype index = -1;
    for (qsizetype i = 0; i < open_.size(); ++i)
        if (open_[i].result == state)
            index = i;
    // A sheet that an opener closed has left the list already, and that opener writes the address.
    if (index < 0)
        return;
    open_.removeAt(index);
    // During a pass, or once the address shows another page, the address leads and the sheets
    // follow; a write here would overwrite the very target. The pass scheduled below settles what
    // remains.
    if (hostUsable() && !busy_ && scope() == s)
        write(linksOfScope(s));
    schedule();
}

// Requests made before the frame collapse into one pass. Without a usable host nothing is queued;
// OverlayLinkHostState asks again when it attaches.
void OverlayLinkController::schedule() {
    if (scheduled_ || !hostUsable())
        return;
    scheduled_ = true;
    QPointer<OverlayLinkController> self(this);
    host_->afterNextFrame([self] {
        if (!self)
            return;
        // Cleared before the pass starts, so that a request made within the pass gets a frame of
        // its own.
        self->scheduled_ = false;
        self->reconcile();
    });
}

// Each pass takes one step towards the address and schedules the next: a sheet of another page
// closes first, then a sheet that the address does not want here, and last the lowest missing one
// is restored. If the address wants [mail, file] and [mail, tag] is open, the first pass closes
// tag, the second calls the handler for file, and the third finds both lists equal.
QCoro::Task<void> OverlayLinkController::reconcile() {
    // A pass that arrives while another waits for an answer is dropped. The waiting one ends by
    // scheduling again or by writing the address, so the change is not lost.
    if (busy_ || !hostUsable())
        co_return;
    QPointer<OverlayLinkController> self(this);
    busy_ = true;
    // The pass has many ways out, exceptions among them, so a destructor resets the flags. It
    // holds a guarded pointer because the controller may die during a wait.
    struct Reset {
        QPointer<OverlayLinkController> c;
        ~Reset() {
            if (c) {
                c->busy_ = false;
                c->restoring_.reset();
            }
        }
    } reset{self};

    try {
        const QString current = scope();

        // A sheet of another page closes first, topmost first.
        for (qsizetype i = open_.size() - 1; i >= 0; --i) {
            if (open_[i].scope == current)
                continue;
            // A copy, because open_ may change while the question waits. Every path from here ends
            // the pass, so the loop handles one foreign sheet at most.
            const OpenPanel foreign = open_[i];
            if (foreign.sheet && foreign.sheet->hasConfirmDismiss()) {
                QPointer<OverlaySheet> sheet = foreign.sheet;
                const bool ok = co_await sheet->confirmDismiss();
                if (!self)
                    co_return;
                if (!ok) {
                    // Back to the sheet's own page, which lists what is really open there.
                    write(linksOfScope(foreign.scope), foreign.scope);
                    co_return;
                }
            }
            // The host is tested again since it may have gone during the wait.
            if (foreign.sheet && foreign.sheet->active() && host_)
                host_->removeSheet(foreign.sheet);
            schedule();
            co_return;
        }

        const QList<PanelLink> wanted = desired();
        QList<OpenPanel> local;
        QList<PanelLink> localLinks;
        for (const auto& panel : open_)
            if (panel.scope == current) {
                local.append(panel);
                localLinks.append(panel.link);
            }
        const int i = commonPrefix(wanted, localLinks);

        // Sheets beyond the matching part have to go, from the top: with [mail] wanted and [mail,
        // file, tag] open, this pass closes tag and the next one file.
        if (i < local.size()) {
            const OpenPanel top = local.last();
            if (top.sheet && top.sheet->hasConfirmDismiss()) {
                QPointer<OverlaySheet> sheet = top.sheet;
                const bool ok = co_await sheet->confirmDismiss();
                if (!self)
                    co_return;
                if (!ok) {
                    // The sheet stays, so the address goes back to listing the sheets open on this
                    // page.
                    write(localLinks);
                    co_return;
                }
            }
            if (top.sheet && top.sheet->active() && host_)
                host_->removeSheet(top.sheet);
            schedule();
            co_return;
        }

        if (i < wanted.size()) {
            // All open sheets of the page match at this point, so the first missing link belongs
            // directly above them.
            const PanelLink next = wanted[i];
            const QString key = keyOf(current, next.id);
            const auto handler = handlers_.value(key);
            if (handler) {
                // Set for the length of this call only. While it is set, open takes the address's
                // link in place of its own argument and treats the opening as a restoration.
                restoring_ = next;
                // Not awaited: the handler opens its sheet before its first wait, and a later pass
                // finds it open.
                auto task = handler(next.args);
                Q_UNUSED(task);
                restoring_.reset();
                schedule();
                co_return;
            }
            // Counts the passes that found no handler for this id on this page. The count rises
            // before it is compared, so a limit of 3 would give up on the third such pass.
            const int tries = ++attempts_[key];
            if (tries >= maxAttempts) {
                // Links above the missing one leave the address with it, since localLinks holds
                // only what is open.
                write(localLinks);
                host_->showMessage(QString::fromLatin1(unavailableMessage), messageDurationMs);
                co_return;
            }
            // The page below may register its handler on a later build: try again two frames on,
            // even when nothing else redraws.
            host_->afterNextFrame([self] {
                if (!self)
                    return;
                self->schedule();
                if (self->host_)
                    self->host_->requestFrame();
            });
            host_->requestFrame();
        }
    } catch (...) {
        // A restore handler that throws before its first wait ends the pass; nothing escapes into
        // the event loop.
    }
}

// Asks the sheets that a navigation to target would close, topmost first, and stops at the first
// refusal. With mail and file open, a target on the same page that lists only mail asks file
// alone, while a target on another page asks both. Nothing closes here; that is left to the pass
// after the address has changed.
QCoro::Task<bool> OverlayLinkController::allowNavigation(QString target) {
    // A snapshot with guarded pointers, because panels may leave open_ and sheets may die while a
    // question waits.
    QList<QPointer<OverlaySheet>> sheets;
    QList<PanelLink> links;
    QString firstScope;
    for (const auto& panel : open_) {
        if (!panel.sheet || !panel.sheet->active())
            continue;
        if (sheets.isEmpty())
            firstScope = panel.scope;
        sheets.append(panel.sheet);
        links.append(panel.link);
    }
    int i = 0;
    // Sheets can carry over only if target stays on the page of the lowest active sheet; otherwise
    // i stays 0 and all are asked.
    if (!sheets.isEmpty() && scopeFor(target) == firstScope)
        i = commonPrefix(desired(target), links);
    for (qsizetype j = sheets.size() - 1; j >= i; --j) {
        QPointer<OverlaySheet> sheet = sheets[j];
        if (!sheet || !sheet->hasConfirmDismiss())
            continue;
        if (!co_await sheet->confirmDismiss())
            co_return false;
    }
    co_return true;
}

// ---- static entry points

namespace overlaylinks {

// Each run of characters other than a to z and 0 to 9 becomes one hyphen, and none is left at
// either end: "Live: Resource!" gives live-resource. Other letters count as such characters too,
// so a label made of them alone gives an empty id.
QString id(const QString& label) {
    const QString lower = label.toLower();
    QString out;
    out.reserve(lower.size());
    bool inRun = false;
    for (const QChar c : lower) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += QLatin1Char('-');
            inRun = true;
        }
    }
    if (out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    if (out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out;
}

namespace {
QHash<QObject*, QPointer<OverlayLinkController>>& controllers() {
    static QHash<QObject*, QPointer<OverlayLinkController>> map;
    return map;
}

// A sheet opened without a controller. Its host separates it from other sheets, as the scope does
// in the controller's list.
struct FallbackPanel {
    PanelLink link;
    QPointer<OverlaySheet> sheet;
    std::shared_ptr<SheetResultState> result;
    OverlaySheetHost* host;
};
QList<FallbackPanel>& fallback() {
    static QList<FallbackPanel> list;
    return list;
}
AsyncMutex& fallbackLock() {
    static AsyncMutex lock;
    return lock;
}
void dropInactiveFallback() {
    auto& list = fallback();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const FallbackPanel& p) { return !p.sheet || !p.sheet->active(); }),
               list.end());
}

// Follows the steps of openLocked with the host in place of the scope and no address to write.
// Sheets of other hosts are neither reused nor closed. The lock is shared by all hosts, so a
// question left open in one window holds up openings in the others.
QCoro::Task<std::shared_ptr<SheetResultState>> openFallbackLocked(OverlaySheetHost* host,
                                                                  QPointer<QObject> context,
                                                                  QPointer<OverlaySheet> sheet,
                                                                  PanelLink link) {
    co_await fallbackLock().lock();
    AsyncMutex::Guard guard(fallbackLock());
    dropInactiveFallback();
    for (const auto& panel : fallback())
        if (panel.host == host && panel.link == link)
            co_return std::shared_ptr<SheetResultState>(panel.result);
    if (!context || !sheet || !host || !host->hostMounted())
        co_return std::shared_ptr<SheetResultState>();
    const QSet<QString> allowed = sheet->allowedParentDrawers();
    QList<FallbackPanel> toClose;
    for (qsizetype i = fallback().size() - 1; i >= 0; --i)
        if (fallback()[i].host == host && !allowed.contains(fallback()[i].link.id))
            toClose.append(fallback()[i]);
    for (const auto& panel : toClose) {
        if (!panel.sheet || !panel.sheet->hasConfirmDismiss())
            continue;
        QPointer<OverlaySheet> beneath = panel.sheet;
        if (!co_await beneath->confirmDismiss())
            co_return std::shared_ptr<SheetResultState>();
    }
    if (!sheet || !host->hostMounted())
        co_return std::shared_ptr<SheetResultState>();
    for (const auto& panel : toClose) {
        // Matched by result, because the list may have changed while the questions waited.
        fallback().removeIf([&](const FallbackPanel& p) { return p.result == panel.result; });
        if (panel.sheet && panel.sheet->active())
            host->removeSheet(panel.sheet);
    }
    auto state = sheet->resultState();
    if (!host->pushSheet(sheet))
        co_return std::shared_ptr<SheetResultState>();
    sheet->markPushed();
    fallback().append(FallbackPanel{link, sheet, state, host});
    // The lambda holds a bare pointer on purpose: a shared one, stored in a connection of the
    // state itself, would keep the state alive for good.
    QObject::connect(state.get(), &SheetResultState::done, state.get(), [raw = state.get()] {
        fallback().removeIf([raw](const FallbackPanel& p) { return p.result.get() == raw; });
    });
    co_return state;
}
// Gives open a task to return when there is no sheet, as open is not a coroutine itself.
QCoro::Task<std::optional<QVariant>> noSheet() {
    co_return std::nullopt;
}
} // namespace

// The controller is made on first use and owned by the router, so all callers with the same router
// share one list of open sheets.
OverlayLinkController* forRouter(QObject* router) {
    if (!router)
        return nullptr;
    auto& map = controllers();
    if (auto existing = map.value(router))
        return existing;
    OverlayLinkController* controller = nullptr;
    if (auto* own = qobject_cast<OverlayLocation*>(router)) {
        controller = new OverlayLinkController(own, router);
    } else {
        auto* location = new PropertyOverlayLocation(router);
        controller = new OverlayLinkController(location, router);
        // The adapter could not have the controller as parent at its creation, since the
        // controller's constructor needs it; from here on they die together.
        location->setParent(controller);
    }
    map.insert(router, controller);
    // The map is keyed by the bare address, which a later router may receive again, so the entry
    // has to go with its router.
    QObject::connect(router, &QObject::destroyed, [router] { controllers().remove(router); });
    return controller;
}

QCoro::Task<std::optional<QVariant>> openFallback(OverlaySheetHost* host, QPointer<QObject> context,
                                                  QPointer<OverlaySheet> sheet, PanelLink link) {
    auto state = co_await openFallbackLocked(host, context, sheet, std::move(link));
    if (!state)
        co_return std::nullopt;
    if (!state->finished)
        co_await qCoro(state.get(), &SheetResultState::done);
    co_return std::optional<QVariant>(state->result);
}

QSet<QString> fallbackPanelIds() {
    QSet<QString> ids;
    for (const auto& panel : fallback())
        if (panel.sheet && panel.sheet->active())
            ids.insert(panel.link.id);
    return ids;
}

QCoro::Task<std::optional<QVariant>> open(OverlayLinkController* controller, OverlaySheetHost* host,
                                          QPointer<QObject> context, QPointer<OverlaySheet> sheet,
                                          PanelArgs args, std::optional<QString> linkId) {
    if (!sheet)
        return noSheet();
    // Explicit ids and titles pass through the same conversion, so the title Live Resource and the
    // id live-resource name the same link.
    PanelLink link{id(linkId.value_or(sheet->title())), std::move(args)};
    if (controller)
        return controller->open(context, sheet, std::move(link));
    return openFallback(host, context, sheet, std::move(link));
}

// The handler is tied to the page shown at the time of the call. With rawId the label is used
// unchanged and must already have the form that id produces, or a link written by open will not
// find it.
void registerHandler(OverlayLinkController* controller, const QString& label,
                     OverlayLinkController::RestoreHandler handler, bool rawId) {
    if (!controller)
        return;
    controller->registerHandler(controller->scope(), rawId ? label : id(label), std::move(handler));
}

// Registers the handler for restoring from the address and returns a function for starting it by
// hand. Calls of that function go through runAction, which ignores a second start while the first
// is running on the same page; a restoration calls the handler directly.
std::function<void()> action(OverlayLinkController* controller, const QString& label,
                             OverlayLinkController::ActionHandler handler,
                             const std::optional<QString>& linkId) {
    const QString linkIdForm = id(linkId.value_or(label));
    if (!controller)
        return [handler] { handler(); };
    // Hands the handler's own task back: a coroutine here would keep reading its capture from a
    // closure that the controller may replace while the action waits.
    controller->registerHandler(controller->scope(), linkIdForm, [handler](PanelArgs) { return handler(); });
    QPointer<OverlayLinkController> guard(controller);
    // The returned function may outlive the controller and then calls the handler without the
    // check for a running action.
    return [guard, linkIdForm, handler] {
        if (guard)
            guard->runAction(linkIdForm, handler);
        else
            handler();
    };
}

// Without a controller the answer covers the active fallback sheets of all hosts, not of one
// window.
QSet<QString> activePanelIds(OverlayLinkController* controller) {
    return controller ? controller->activePanelIds() : fallbackPanelIds();
}

} // namespace overlaylinks

} // namespace cr
