/*
 * Holds back links until someone listens, and keeps a table of components by name. LinkStream
 * switches for good from buffering to emitting at the first listen, while NativeComponents
 * searches its entries in the order of registration.
 */
#include "core/native/native_components.h"

#include <stdexcept>

namespace cr {

void LinkStream::push(const QUrl& link) {
    if (!listened_) {
        buffered_.append(link);
        return;
    }
    Q_EMIT linkArrived(link);
}

QMetaObject::Connection LinkStream::listen(QObject* context, std::function<void(const QUrl&)> onLink) {
    // Connected before the replay below, or the buffered links would reach nobody.
    auto connection = connect(this, &LinkStream::linkArrived, context, onLink);
    if (!listened_) {
        // Set before the replay, so a link pushed from inside onLink is emitted at once instead of
        // joining the emptied buffer.
        listened_ = true;
        const auto pending = std::exchange(buffered_, {});
        for (const auto& link : pending)
            Q_EMIT linkArrived(link);
    }
    return connection;
}

void NativeComponents::registerComponent(const QString& name, QObject* component) {
    for (const auto& e : entries_)
        if (e.first == name)
            throw std::logic_error("component registered twice: " + name.toStdString());
    entries_.emplace_back(name, component);
}

QStringList NativeComponents::names() const {
    QStringList out;
    for (const auto& e : entries_)
        out << e.first;
    return out;
}

// An unknown name gives null, which qobject_cast in as passes on as null.
QObject* NativeComponents::get(const QString& name) const {
    for (const auto& e : entries_)
        if (e.first == name)
            return e.second;
    return nullptr;
}

} // namespace cr

// Its own meta-object unit, so that the worker's check links without the rest of the core's.
#include "moc_native_components.cpp"
