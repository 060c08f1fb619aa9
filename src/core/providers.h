#pragma once

// A small provider container: a root scope owns lazily created, watchable, invalidatable values.
// Providers are plain descriptions (a key and a factory); the scope holds the values. Families make
// one provider per argument. Auto-dispose providers drop their value once nobody watches them.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace cr {

class ProviderScope;
class ProviderRef;

namespace detail {
struct ProviderDesc {
    QString key;
    // The value's type: a key names one type, so two providers sharing a key fail loudly.
    const std::type_info* type = nullptr;
    bool autoDispose = false;
    std::function<std::shared_ptr<void>(ProviderRef&)> create;
};
} // namespace detail

// A shared_ptr for QObjects that deletes them on the event loop, so a value disposed from inside one
// of its own signals does not vanish under the emitter.
template <class T, class... Args> std::shared_ptr<T> makeShared(Args&&... args) {
    if constexpr (std::is_base_of_v<QObject, T>)
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* o) { o->deleteLater(); });
    else
        return std::make_shared<T>(std::forward<Args>(args)...);
}

// A replacement of a provider's value inside one scope; start-up values are set this way.
struct ProviderOverride {
    QString key;
    const std::type_info* type = nullptr;
    std::shared_ptr<void> value;                                    // a fixed value, or
    std::function<std::shared_ptr<void>(ProviderRef&)> create = {}; // another factory
};

template <class T> class Provider {
public:
    using Factory = std::function<std::shared_ptr<T>(ProviderRef&)>;

    Provider(QString key, Factory factory, bool autoDispose = false)
        : desc_(std::make_shared<detail::ProviderDesc>()) {
        desc_->key = std::move(key);
        desc_->type = &typeid(T);
        desc_->autoDispose = autoDispose;
        desc_->create = [factory = std::move(factory)](ProviderRef& ref) -> std::shared_ptr<void> {
            return factory(ref);
        };
    }

    const QString& key() const { return desc_->key; }
    const detail::ProviderDesc& desc() const { return *desc_; }

    ProviderOverride overrideWithValue(T value) const {
        return {desc_->key, &typeid(T), std::make_shared<T>(std::move(value)), {}};
    }
    ProviderOverride overrideWith(std::shared_ptr<T> value) const {
        return {desc_->key, &typeid(T), std::move(value), {}};
    }
    ProviderOverride overrideWithFactory(Factory factory) const {
        return {desc_->key, &typeid(T), nullptr,
                [factory = std::move(factory)](ProviderRef& ref) -> std::shared_ptr<void> {
                    return factory(ref);
                }};
    }

private:
    std::shared_ptr<detail::ProviderDesc> desc_;
};

// One provider per argument; the argument must convert to text for the key.
template <class T, class Arg> class ProviderFamily {
public:
    using Factory = std::function<std::shared_ptr<T>(ProviderRef&, const Arg&)>;
    using KeyOf = std::function<QString(const Arg&)>;

    ProviderFamily(QString name, Factory factory, bool autoDispose = false, KeyOf keyOf = {})
        : name_(std::move(name)), factory_(std::move(factory)), autoDispose_(autoDispose),
          keyOf_(std::move(keyOf)) {}

    Provider<T> operator()(const Arg& arg) const {
        QString argKey;
        if (keyOf_)
            argKey = keyOf_(arg);
        else if constexpr (std::is_convertible_v<Arg, QString>)
            argKey = arg;
        else
            argKey = QString::number(arg);
        auto factory = factory_;
        return Provider<T>(name_ + QLatin1Char('(') + argKey + QLatin1Char(')'),
                           [factory, arg](ProviderRef& ref) { return factory(ref, arg); }, autoDispose_);
    }

    const QString& name() const { return name_; }

private:
    QString name_;
    Factory factory_;
    bool autoDispose_;
    KeyOf keyOf_;
};

// Keeps a provider watched; dropping it un-watches.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(ProviderScope* scope, QString key, quint64 id);
    ProviderSubscription(ProviderSubscription&& other) noexcept;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription();

    void reset();
    bool active() const { return !scope_.isNull() && id_ != 0; }

private:
    QPointer<ProviderScope> scope_;
    QString key_;
    quint64 id_ = 0;
};

// Handed to a provider's factory: read or watch other providers, and register clean-up.
class ProviderRef {
public:
    ProviderScope& scope() const { return *scope_; }

    // Reads another provider and makes this one depend on it: invalidating that one invalidates this.
    template <class T> T& watch(const Provider<T>& other);
    template <class T> std::shared_ptr<T> watchShared(const Provider<T>& other);
    // Reads without a dependency.
    template <class T> T& read(const Provider<T>& other);

    void onDispose(std::function<void()> fn) { disposers_.push_back(std::move(fn)); }
    // Keeps an auto-dispose provider alive while this one lives.
    void keepAlive(ProviderSubscription sub) { kept_.push_back(std::move(sub)); }

private:
    friend class ProviderScope;
    ProviderRef(ProviderScope* scope, QString key) : scope_(scope), key_(std::move(key)) {}
    ProviderScope* scope_;
    QString key_;
    std::vector<std::function<void()>> disposers_;
    std::vector<ProviderSubscription> kept_;
};

class ProviderScope : public QObject {
    Q_OBJECT
public:
    explicit ProviderScope(std::vector<ProviderOverride> overrides = {}, QObject* parent = nullptr);
    ~ProviderScope() override;

    template <class T> T& read(const Provider<T>& p) { return *readShared(p); }
    template <class T> std::shared_ptr<T> readShared(const Provider<T>& p) {
        return std::static_pointer_cast<T>(obtain(p.desc()));
    }

    // Watches a provider: the value is kept while the subscription lives, and onChange runs after the
    // value was invalidated (re-read it) or notified.
    template <class T>
    ProviderSubscription watch(const Provider<T>& p, std::function<void()> onChange = {}) {
        obtain(p.desc());
        return addListener(p.key(), std::move(onChange));
    }

    // Drops the value; the next read creates it afresh. Dependents are invalidated too, and watchers told.
    template <class T> void invalidate(const Provider<T>& p) { invalidateKey(p.key()); }
    void invalidateKey(const QString& key);
    // Invalidates every live provider whose key starts with prefix (a whole family: "apiQuery(").
    void invalidatePrefix(const QString& prefix);
    // Tells watchers that the value changed in place.
    template <class T> void notify(const Provider<T>& p) { notifyKey(p.key()); }
    void notifyKey(const QString& key);

    bool exists(const QString& key) const { return entries_.contains(key); }
    int watcherCount(const QString& key) const;
    QStringList liveKeys() const;

    // Disposes every value, newest first. Called by the destructor.
    void disposeAll();

private:
    friend class ProviderSubscription;
    friend class ProviderRef;

    struct Entry {
        std::shared_ptr<void> value;
        bool autoDispose = false;
        bool overridden = false;
        std::shared_ptr<ProviderRef> ref;
        QList<QString> dependents;
        quint64 order = 0;
    };

    std::shared_ptr<void> obtain(const detail::ProviderDesc& desc);
    // Throws std::logic_error when key was used with another value type.
    void checkType(const QString& key, const std::type_info* type);
    ProviderSubscription addListener(const QString& key, std::function<void()> onChange);
    void removeListener(const QString& key, quint64 id);
    void scheduleDisposeCheck(const QString& key);
    void disposeEntry(const QString& key, bool notifyWatchers);
    void addDependency(const QString& dependency, const QString& dependent);

    QHash<QString, ProviderOverride> overrides_;
    QHash<QString, Entry> entries_;
    // Watchers outlive a value: after an invalidation they are told and re-read.
    QHash<QString, QHash<quint64, std::function<void()>>> listeners_;
    QHash<QString, bool> autoDisposeOf_;
    QHash<QString, const std::type_info*> typeOf_;
    QList<QString> creating_;
    quint64 nextId_ = 1;
    quint64 nextOrder_ = 1;
    bool disposing_ = false;
};

template <class T> T& ProviderRef::watch(const Provider<T>& other) { return *watchShared(other); }

template <class T> std::shared_ptr<T> ProviderRef::watchShared(const Provider<T>& other) {
    auto value = scope_->readShared(other);
    scope_->addDependency(other.key(), key_);
    return value;
}

template <class T> T& ProviderRef::read(const Provider<T>& other) { return scope_->read(other); }

} // namespace cr
