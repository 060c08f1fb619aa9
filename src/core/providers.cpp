/*
 * Creates shared values on first read, caches them by key and tears them down in a set order.
 * obtain returns the live entry or builds one from an override or the provider's own create
 * function; the ProviderRef passed to it collects the disposers that disposeEntry runs later.
 * Listeners are kept apart from entries, so they survive an invalidation and are told of it. An
 * auto-dispose value goes once a deferred check finds it without listeners.
 */
#include "core/providers.h"

#include <QTimer>

#include <stdexcept>

namespace cr {

ProviderSubscription::ProviderSubscription(ProviderScope* scope, QString key, quint64 id)
    : scope_(scope), key_(std::move(key)), id_(id) {}

ProviderSubscription::ProviderSubscription(ProviderSubscription&& other) noexcept
    : scope_(std::move(other.scope_)), key_(std::move(other.key_)), id_(other.id_) {
    // With the id at zero, the destructor of the moved-from object removes no listener.
    other.id_ = 0;
    other.scope_.clear();
}

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        scope_ = std::move(other.scope_);
        key_ = std::move(other.key_);
        id_ = other.id_;
        other.id_ = 0;
        other.scope_.clear();
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription() { reset(); }

void ProviderSubscription::reset() {
    if (scope_ && id_ != 0)
        scope_->removeListener(key_, id_);
    scope_.clear();
    id_ = 0;
}

ProviderScope::ProviderScope(std::vector<ProviderOverride> overrides, QObject* parent) : QObject(parent) {
    for (auto& o : overrides) {
        checkType(o.key, o.type);
        overrides_.insert(o.key, std::move(o));
    }
}

// Values are stored as shared_ptr<void>, which carries no type, so the first type seen for a key
// is recorded and a different one throws. A null type is not checked.
void ProviderScope::checkType(const QString& key, const std::type_info* type) {
    if (!type)
        return;
    const auto known = typeOf_.constFind(key);
    if (known == typeOf_.constEnd()) {
        typeOf_.insert(key, type);
        return;
    }
    if (**known != *type)
        throw std::logic_error("provider key " + key.toStdString() + " holds " + (*known)->name() + ", not " +
                               type->name());
}

ProviderScope::~ProviderScope() { disposeAll(); }

std::shared_ptr<void> ProviderScope::obtain(const detail::ProviderDesc& desc) {
    checkType(desc.key, desc.type);
    auto it = entries_.find(desc.key);
    // Comes before the disposing_ test, so a disposer can still read values that are alive; only
    // creating a new one is refused.
    if (it != entries_.end())
        return it->value;
    if (disposing_)
        throw std::logic_error("provider read while the scope is being disposed");
    // creating_ holds the keys whose create call is still running: if a reads b and b reads a, the
    // second read of a throws here instead of recursing without end.
    if (creating_.contains(desc.key))
        throw std::logic_error("provider depends on itself: " + desc.key.toStdString());

    autoDisposeOf_.insert(desc.key, desc.autoDispose);
    const auto ov = overrides_.constFind(desc.key);
    // A ready-made value is stored as it is, without a ProviderRef, so it has no disposers to run.
    if (ov != overrides_.constEnd() && ov->value) {
        Entry e;
        e.value = ov->value;
        e.overridden = true;
        e.order = nextOrder_++;
        entries_.insert(desc.key, std::move(e));
        return ov->value;
    }

    creating_.append(desc.key);
    auto ref = std::unique_ptr<ProviderRef>(new ProviderRef(this, desc.key));
    std::shared_ptr<void> value;
    try {
        value = (ov != overrides_.constEnd() && ov->create) ? ov->create(*ref) : desc.create(*ref);
    } catch (...) {
        // A failed creation leaves no entry, so the next read tries again; what it had registered
        // so far is undone, newest first.
        creating_.removeAll(desc.key);
        for (auto d = ref->disposers_.rbegin(); d != ref->disposers_.rend(); ++d)
            (*d)();
        throw;
    }
    creating_.removeAll(desc.key);

    Entry e;
    e.value = value;
    e.autoDispose = desc.autoDispose;
    e.ref = std::shared_ptr<ProviderRef>(std::move(ref));
    e.order = nextOrder_++;
    entries_.insert(desc.key, std::move(e));
    // Covers a value that is read but never watched, for which no listener removal would start the
    // check.
    if (desc.autoDispose)
        scheduleDisposeCheck(desc.key);
    return value;
}

ProviderSubscription ProviderScope::addListener(const QString& key, std::function<void()> onChange) {
    const quint64 id = nextId_++;
    // An empty callback becomes one that does nothing, so it still counts as a watcher and can be
    // called without a test.
    listeners_[key].insert(id, onChange ? std::move(onChange) : std::function<void()>([] {}));
    return ProviderSubscription(this, key, id);
}

void ProviderScope::removeListener(const QString& key, quint64 id) {
    auto it = listeners_.find(key);
    if (it == listeners_.end())
        return;
    it->remove(id);
    if (it->isEmpty()) {
        // The empty map has to go, because the deferred check takes the mere presence of the key
        // as being watched.
        listeners_.erase(it);
        if (autoDisposeOf_.value(key))
            scheduleDisposeCheck(key);
    }
}

int ProviderScope::watcherCount(const QString& key) const {
    auto it = listeners_.constFind(key);
    return it == listeners_.constEnd() ? 0 : int(it->size());
}

QStringList ProviderScope::liveKeys() const { return entries_.keys(); }

void ProviderScope::scheduleDisposeCheck(const QString& key) {
    // Deferred so that a read followed by a watch in the same turn keeps the value.
    QTimer::singleShot(0, this, [this, key] {
        // Tested again when the timer fires, since a listener may have arrived or the entry may
        // have gone in the meantime.
        if (entries_.contains(key) && autoDisposeOf_.value(key) && !listeners_.contains(key))
            disposeEntry(key, false);
    });
}

void ProviderScope::addDependency(const QString& dependency, const QString& dependent) {
    auto it = entries_.find(dependency);
    if (it != entries_.end() && !it->dependents.contains(dependent))
        it->dependents.append(dependent);
}

void ProviderScope::disposeEntry(const QString& key, bool notifyWatchers) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        return;
    // Taken out of the table before any disposer runs, so a nested call for the same key returns
    // early and a loop among dependents ends.
    Entry entry = std::move(*it);
    entries_.erase(it);

    if (entry.ref) {
        auto& ds = entry.ref->disposers_;
        for (auto d = ds.rbegin(); d != ds.rend(); ++d)
            (*d)();
        entry.ref->kept_.clear();
    }
    // Dependents were built from this value, so they go too, before this entry lets go of it.
    for (const auto& dep : std::as_const(entry.dependents))
        disposeEntry(dep, notifyWatchers);
    entry.value.reset();

    if (notifyWatchers && !disposing_) {
        // A copy, because a callback may add or remove listeners. The entry is already gone, so a
        // callback that reads the key gets a newly obtained value.
        const auto listeners = listeners_.value(key);
        for (const auto& fn : listeners)
            fn();
    }
}

void ProviderScope::invalidateKey(const QString& key) { disposeEntry(key, true); }

void ProviderScope::invalidatePrefix(const QString& prefix) {
    // The keys are copied because disposal changes the table; one that already went as a dependent
    // is passed over by disposeEntry.
    const auto keys = entries_.keys();
    for (const auto& k : keys)
        if (k.startsWith(prefix))
            disposeEntry(k, true);
}

void ProviderScope::notifyKey(const QString& key) {
    const auto listeners = listeners_.value(key);
    for (const auto& fn : listeners)
        fn();
}

// Disposes the newest entry first. A value read during another's creation is stored earlier and
// has the lower order, so if b reads a while being created, b goes before a.
void ProviderScope::disposeAll() {
    if (disposing_)
        return;
    disposing_ = true;
    while (!entries_.isEmpty()) {
        QString newest;
        quint64 order = 0;
        // The comparison includes equality so that an entry of order 0 is chosen too; otherwise
        // newest would stay empty and the loop would not end.
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            if (it->order >= order) {
                order = it->order;
                newest = it.key();
            }
        disposeEntry(newest, false);
    }
    listeners_.clear();
    disposing_ = false;
}

} // namespace cr

// Its own meta-object unit, so that the worker's check links without the rest of the core's.
#include "moc_providers.cpp"
