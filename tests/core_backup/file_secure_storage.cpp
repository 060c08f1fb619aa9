/*
 * Keeps string pairs as one JSON object in a file and reads the whole file anew on each call. A
 * write or remove loads all entries, changes one and stores them all, so when two of them overlap
 * the later store drops the other's change. The file is replaced through QSaveFile, so a reader
 * finds the old content or the new, not a part.
 */
#include "file_secure_storage.h"

#include <QCoroTimer>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace crtest {

namespace {
using Json = nlohmann::ordered_json;

// A missing or empty file counts as no entries; text that is not JSON throws.
Json load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    const QByteArray text = f.readAll();
    return text.isEmpty() ? Json::object() : Json::parse(text.toStdString());
}

void store(const QString& path, const Json& entries) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the test store");
    f.write(QByteArray::fromStdString(entries.dump()));
    if (!f.commit())
        throw std::runtime_error("cannot write the test store");
}
} // namespace

QCoro::Task<std::optional<QString>> FileSecureStorage::read(QString key) {
    const Json entries = load(path_);
    std::optional<QString> value;
    if (entries.contains(key.toStdString()))
        value = QString::fromStdString(entries[key.toStdString()].get<std::string>());
    // The value was taken before the pause, so a change made meanwhile is not seen.
    if (readDelayMs_ > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(readDelayMs_));
    co_return value;
}

QCoro::Task<void> FileSecureStorage::write(QString key, QString value) {
    Json entries = load(path_);
    entries[key.toStdString()] = value.toStdString();
    store(path_, entries);
    co_return;
}

QCoro::Task<void> FileSecureStorage::remove(QString key) {
    Json entries = load(path_);
    entries.erase(key.toStdString());
    store(path_, entries);
    co_return;
}

QCoro::Task<QList<QPair<QString, QString>>> FileSecureStorage::readAll(QString prefix) {
    QList<QPair<QString, QString>> out;
    for (const auto& [key, value] : load(path_).items())
        if (QString::fromStdString(key).startsWith(prefix))
            out.append({QString::fromStdString(key), QString::fromStdString(value.get<std::string>())});
    co_return out;
}

} // namespace crtest
