/*
 * Keeps text entries in the desktop's secret store through libsecret's blocking calls. Each
 * storage method copies what its job needs, runs the job on a thread-pool thread and awaits it.
 * Inside the job, fail turns a libsecret error into an exception and capture turns that into text;
 * unwrap throws it again once the coroutine resumes. Entries are matched by the application
 * attribute, and single ones by key as well, so stores with different application names keep
 * separate entries.
 */
#include "core/session/libsecret_storage_io.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <libsecret/secret.h>

#include <algorithm>
#include <stdexcept>

namespace cr {

namespace {

// Each worker-thread closure is a named local: GCC 12 destroys a closure temporary inside a
// co_await expression twice.

const SecretSchema* credentialSchema() {
    // The attribute list ends at the null name. With SECRET_SCHEMA_NONE libsecret also matches the
    // schema name, so changing that name would hide entries stored before. The object is static
    // because callers get its address, and C++ initialises it once even if two jobs arrive
    // together.
    static const SecretSchema schema = {"com.corvaneridira.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SecretSchemaAttributeType(0)},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Turns a libsecret error into our failure; its text names the store, never a value.
[[noreturn]] void fail(const char* action, GError* error) {
    // Copied before the error that owns the text is freed. A null error is allowed and gives
    // "unknown error".
    std::string detail = error && error->message ? error->message : "unknown error";
    // Ownership of the error passes to this function, so callers neither free it nor use it
    // afterwards.
    if (error)
        g_error_free(error);
    throw std::runtime_error(
        std::string("The system's secure credential store (Secret Service) is not available: could not ") +
        action + " (" + detail + ").");
}

// A result of a worker-thread call: the value, or the failure text to throw on the event loop.
template <class T> struct Result {
    // Stays default-constructed when error is set, so T needs a default constructor.
    T value{};
    std::string error;
};

template <class T> T unwrap(Result<T> result) {
    if (!result.error.empty())
        throw std::runtime_error(result.error);
    return std::move(result.value);
}

// T cannot be deduced from fn, so callers name it; jobs with nothing to return use bool.
template <class T, class Fn> Result<T> capture(Fn fn) {
    Result<T> r;
    try {
        r.value = fn();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

} // namespace

LibsecretStorage::LibsecretStorage(QString application, QObject* parent)
    : SecureStorage(parent), application_(std::move(application)) {}

// Gives nullopt for a missing entry and throws only when the store itself reports an error.
QCoro::Task<std::optional<QString>> LibsecretStorage::read(QString key) {
    const QByteArray k = key.toUtf8();
    const QByteArray app = application_.toUtf8();
    // Captures copies and not this, because the job runs on another thread and must not depend on
    // the storage object. The inner lambda may capture by reference, since capture calls it before
    // the job returns.
    auto job = [k, app] {
        return capture<std::optional<QString>>([&]() -> std::optional<QString> {
            GError* error = nullptr;
            // A search that loads no secret needs no encrypted session with the store (whose key
            // exchange is most of a read's cost), so a missing entry, the signed-out case, is cheap.
            GList* found = secret_password_search_sync(credentialSchema(), SECRET_SEARCH_NONE, nullptr, &error,
                                                       "key", k.constData(), "application", app.constData(),
                                                       nullptr);
            if (error)
                fail("read an entry", error);
            if (!found)
                return std::nullopt;
            // The search result only proves that an entry exists. Both the list nodes and the item
            // references are ours to release.
            g_list_free_full(found, g_object_unref);
            gchar* secret =
                secret_password_lookup_sync(credentialSchema(), nullptr, &error, "key", k.constData(),
                                            "application", app.constData(), nullptr);
            if (error)
                fail("read an entry", error);
            // The entry can disappear between the search and this lookup, so a null secret counts
            // as missing too.
            if (!secret)
                return std::nullopt;
            QString value = QString::fromUtf8(secret);
            // Must follow the conversion above, which makes its own copy of the text.
            secret_password_free(secret);
            return value;
        });
    };
    auto result = co_await QtConcurrent::run(std::move(job));
    co_return unwrap(std::move(result));
}

QCoro::Task<void> LibsecretStorage::write(QString key, QString value) {
    const QByteArray k = key.toUtf8();
    const QByteArray app = application_.toUtf8();
    const QByteArray v = value.toUtf8();
    // The label is readable text for keyring tools, so it holds the key and not the value. Lookups
    // go by the attributes and ignore it.
    const QByteArray label = QStringLiteral("Corvane Ridira: %1").arg(key).toUtf8();
    auto job = [k, app, v, label] {
        return capture<bool>([&] {
            GError* error = nullptr;
            // Storing under attributes that already exist replaces that entry, so a second write
            // with the same key updates the value.
            const gboolean ok = secret_password_store_sync(
                credentialSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), nullptr,
                &error, "key", k.constData(), "application", app.constData(), nullptr);
            // A false result without an error is a failure too; fail accepts the null error.
            if (error || !ok)
                fail("store an entry", error);
            return true;
        });
    };
    auto result = co_await QtConcurrent::run(std::move(job));
    unwrap(std::move(result));
}

QCoro::Task<void> LibsecretStorage::remove(QString key) {
    const QByteArray k = key.toUtf8();
    const QByteArray app = application_.toUtf8();
    auto job = [k, app] {
        return capture<bool>([&] {
            GError* error = nullptr;
            // The returned flag is ignored on purpose: false without an error means that nothing
            // matched, so removing an absent key succeeds.
            secret_password_clear_sync(credentialSchema(), nullptr, &error, "key", k.constData(),
                                       "application", app.constData(), nullptr);
            if (error)
                fail("delete an entry", error);
            return true;
        });
    };
    auto result = co_await QtConcurrent::run(std::move(job));
    unwrap(std::move(result));
}

QCoro::Task<QList<QPair<QString, QString>>> LibsecretStorage::readAll(QString prefix) {
    const QByteArray app = application_.toUtf8();
    auto job = [app, prefix] {
        return capture<QList<QPair<QString, QString>>>([&] {
            GError* error = nullptr;
            // ALL asks for every match instead of one, UNLOCK includes locked items and may prompt
            // the user, and LOAD_SECRETS fetches the values along with the items.
            const auto flags =
                SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
            // The service compares whole attribute values and knows no prefixes, so this fetches
            // all of the application's entries and the loop filters them.
            GList* items = secret_password_search_sync(credentialSchema(), flags, nullptr, &error,
                                                       "application", app.constData(), nullptr);
            if (error)
                fail("list entries", error);
            QList<QPair<QString, QString>> out;
            // Holds the text until the list is released; throwing from inside the loop would leak
            // the items.
            std::string failure;
            for (GList* node = items; node; node = node->next) {
                auto* item = static_cast<SecretRetrievable*>(node->data);
                GHashTable* attributes = secret_retrievable_get_attributes(item);
                const auto* keyText = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
                // The text belongs to the attribute table, so it is copied before the table is
                // released.
                const QString key = keyText ? QString::fromUtf8(keyText) : QString();
                g_hash_table_unref(attributes);
                // An empty prefix lets through every entry that has a key.
                if (key.isEmpty() || !key.startsWith(prefix))
                    continue;
                GError* itemError = nullptr;
                SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &itemError);
                if (itemError) {
                    failure = itemError->message ? itemError->message : "unknown error";
                    g_error_free(itemError);
                    break;
                }
                if (!value)
                    continue;
                out.append({key, QString::fromUtf8(secret_value_get_text(value))});
                // The text belongs to the value, so it is released only after the copy is in the
                // list.
                secret_value_unref(value);
            }
            g_list_free_full(items, g_object_unref);
            if (!failure.empty())
                throw std::runtime_error("The system's secure credential store (Secret Service) is not "
                                         "available: could not read an entry (" +
                                         failure + ").");
            // Pairs compare by key first, which makes the order independent of the store's.
            std::sort(out.begin(), out.end());
            return out;
        });
    };
    auto result = co_await QtConcurrent::run(std::move(job));
    co_return unwrap(std::move(result));
}

} // namespace cr

// Its own meta-object unit, so that the worker's check links without the rest of the core's.
#include "moc_libsecret_storage_io.cpp"
