/*
 * Makes, stores and reads this installation's backup identity and sends it to the device service.
 * inspect() and enroll() first await identity(), add their operation to its JSON and pass the body
 * to send(). identity() looks in the secure storage under the session lock and writes a new
 * identity only when nothing is stored. Data of an unexpected type throws BackupTypeError.
 */
#include "core/backup/backup_device_io.h"

#include "core/api/api_client.h"
#include "core/backup/backup_errors.h"
#include "core/native/native_components.h"
#include "core/session/session_lock_io.h"

#include <QSysInfo>
#include <QUuid>

#include <openssl/rand.h>

#include <stdexcept>

namespace cr {

namespace {

// The proof is 32 random bytes written as 64 hexadecimal digits. When OpenSSL cannot supply them
// this throws, before anything is stored.
BackupDeviceIdentity makeIdentity() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("No secure random bytes are available for the backup device identity.");
    return {QUuid::createUuid().toString(QUuid::WithoutBraces),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex())};
}

BackupDeviceIdentity decodeIdentity(const QString& text) {
    // It always throws, so the code after each call runs only for text that passed the test.
    const auto unreadable = [] {
        throw BackupTypeError("The stored backup device identity is not an object of two texts.");
    };
    OrderedJson json;
    try {
        json = OrderedJson::parse(text.toStdString());
    } catch (const OrderedJson::parse_error&) {
        // Malformed text is reported with the same error type as a wrong shape, so callers see one
        // kind of failure.
        unreadable();
    }
    if (!json.is_object())
        unreadable();
    // Extra members must be texts too: an object with both expected texts and a number beside them
    // is refused.
    for (const auto& [key, value] : json.items())
        if (!value.is_string())
            unreadable();
    if (!json.contains("installationId") || !json.contains("proof"))
        unreadable();
    return {QString::fromStdString(json["installationId"].get<std::string>()),
            QString::fromStdString(json["proof"].get<std::string>())};
}

} // namespace

OrderedJson BackupDeviceIdentity::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["installationId"] = installationId.toStdString();
    json["proof"] = proof.toStdString();
    return json;
}

QCoro::Task<BackupDeviceIdentity> BackupDevice::identity() const {
    struct State {
        // A QPointer turns null when the storage is destroyed, which can happen while this
        // coroutine is suspended.
        QPointer<SecureStorage> storage;
        std::optional<BackupDeviceIdentity> result;
    } state{storage_, std::nullopt};
    if (!state.storage)
        throw std::runtime_error("The secure credential store is not available.");
    // The action holds only a pointer to this frame: the session lock copies it around in
    // std::function and lambda captures, which stay cheap and trivially destructible this way.
    State* const st = &state;
    std::function<QCoro::Task<void>()> action = [st]() -> QCoro::Task<void> {
        // Tested again because the storage may have gone while the action waited for the lock.
        if (!st->storage)
            throw std::runtime_error("The secure credential store is not available.");
        const std::optional<QString> stored = co_await st->storage->read(storageKey);
        if (stored) {
            st->result = decodeIdentity(*stored);
            co_return;
        }
        const BackupDeviceIdentity made = makeIdentity();
        const QString text = QString::fromStdString(made.toJson().dump());
        co_await st->storage->write(storageKey, text);
        // Set only after the write was awaited, so if the write throws, the new identity is not
        // handed out.
        st->result = made;
    };
    co_await withSessionLock(std::move(action));
    // Both ways through the action that end without a throw have set the result.
    co_return *state.result;
}

QCoro::Task<QString> BackupDevice::proof() const {
    const BackupDeviceIdentity id = co_await identity();
    co_return id.proof;
}

QCoro::Task<OrderedJson> BackupDevice::send(ApiClient& client, OrderedJson body) {
    // Named arguments: GCC 12 destroys temporaries of a co_await expression twice.
    const QString method = QStringLiteral("POST");
    RequestOptions options{.body = std::move(body)};
    const ApiReply reply = co_await client.request(method, servicePath, std::move(options));
    co_return reply.data;
}

QCoro::Task<std::optional<OrderedJson>> BackupDevice::inspect(ApiClient& client) const {
    const BackupDeviceIdentity id = co_await identity();
    OrderedJson body = id.toJson();
    body["operation"] = "inspect";
    const OrderedJson data = co_await send(client, std::move(body));
    // Null data means no binding; anything else that is not an object is an error.
    if (data.is_null())
        co_return std::nullopt;
    if (!data.is_object())
        throw BackupTypeError("The backup device binding is not an object.");
    co_return data;
}

QCoro::Task<OrderedJson> BackupDevice::enroll(ApiClient& client, QString spaceId) const {
    const BackupDeviceIdentity id = co_await identity();
    OrderedJson body = id.toJson();
    body["operation"] = "enroll";
    body["spaceId"] = spaceId.toStdString();
    body["platform"] = platform().toStdString();
    body["name"] = deviceName().toStdString();
    const OrderedJson data = co_await send(client, std::move(body));
    if (!data.is_object())
        throw BackupTypeError("The backup device enrollment is not an object.");
    co_return data;
}

QString BackupDevice::platform() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString BackupDevice::deviceName(const QString& hostName) {
    if (hostName.isEmpty())
        return QStringLiteral("My %1 device").arg(platform());
    QString name = hostName.left(120);
    // The cut counts UTF-16 units and may split a surrogate pair: 119 letters followed by an emoji
    // make 121 units, the cut leaves the emoji's first half at the end, and dropping it gives 119
    // letters.
    if (name.size() == 120 && name.back().isHighSurrogate())
        name.chop(1); // never half a character
    return name;
}

QString BackupDevice::deviceName() {
    return deviceName(QSysInfo::machineHostName());
}

} // namespace cr
