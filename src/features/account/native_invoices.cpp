/*
 * Keeps a paged list of one workspace's orders for QML and saves payment receipts to disk. Session
 * and client signals lead to follow, which resets the view and starts a load; the loading
 * coroutine fills the rows and the cursor, and rows() turns the raw JSON into display text on each
 * read. The counter ties the loading flag to the newest load, so whatever starts or abandons a
 * load must raise it. Both coroutines run on after their caller returns, so after each wait they
 * check that this object still exists.
 */
#include "features/account/native_invoices.h"

#include "core/api/api_failure.h"
#include "core/api/presentation.h"
#include "core/native/native_components.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/whole_file_io.h"
#include "features/account/native_commerce.h"
#include "kit/feedback.h"
#include "kit/kit_values.h"
#include "kit/money_text.h"
#include "navigation/app_context.h"

#include <QUrl>

namespace cr {

namespace {

// Expects a captured exception, since rethrowing a null pointer is undefined; the callers test
// theirs first.
QString invoiceFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure& f) {
        return f.message();
    } catch (...) {
        return failure::genericAction;
    }
}
// The slash is encoded too, so an id such as a/b becomes a%2Fb and stays one path segment.
QString segment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
// A payment id as the text the receipt path and the file name use.
QString invoiceIdText(const Json& v) {
    // Takes a string or a whole number. A null, a fraction or an object gives an empty text, which
    // rows() uses to leave a payment id out.
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    return {};
}
QString invoiceSessionWorkspace(ProviderScope* scope) {
    return scope ? scope->read(sessionProvider).state().workspace : QString();
}
qint64 invoiceClientGeneration(ProviderScope* scope) {
    return scope ? scope->read(apiClientProvider).generation() : -1;
}

} // namespace

QString receiptFileName(const QString& paymentId) {
    return QStringLiteral("CV-payment-") + paymentId + QStringLiteral(".html");
}

void writeReceiptFile(const QString& path, const QByteArray& bytes) {
    // The false result becomes an exception so that saving reports it through the same catch as a
    // failed download.
    if (!writeWholeFile(path, bytes))
        throw ApiFailure(failure::genericAction, 0);
}

void NativeInvoicesState::classBegin() {
    scope_ = AppContext::scopeOf(this);
    // Without a scope nothing is connected, and load and saveReceipt return early, so the list
    // stays unloaded.
    if (!scope_)
        return;
    QObject::connect(&scope_->read(sessionProvider), &SessionController::changed, this, [this] { follow(); });
    QObject::connect(&scope_->read(apiClientProvider), &ApiClient::sessionChanged, this, [this] { follow(); });
}

void NativeInvoicesState::componentComplete() {
    follow();
}

// A new current workspace starts the view afresh; a reply still on its way for the old one is dropped.
void NativeInvoicesState::follow() {
    const QString current = invoiceSessionWorkspace(scope_);
    const qint64 generation = invoiceClientGeneration(scope_);
    // One change can raise both signals, and the second call then finds nothing new. The followed_
    // flag lets the first call through even when the workspace is empty and the generation is -1,
    // which equal the starting values.
    if (followed_ && current == workspace_ && generation == generation_)
        return;
    followed_ = true;
    workspace_ = current;
    generation_ = generation;
    ++counter_;
    // load refuses to start while this flag is set, so it must be cleared before the call below,
    // or a request still running for the old workspace would block the new one.
    loading_ = false;
    cursor_.reset();
    rows_.reset();
    error_.clear();
    Q_EMIT changed();
    if (!workspace_.isEmpty())
        load(false);
}

QVariantList NativeInvoicesState::rows() const {
    QVariantList out;
    // An unset rows_ means no page has arrived yet; a reply without items sets an empty vector
    // instead, which hasRows reports as true.
    if (!rows_)
        return out;
    for (const Json& o : *rows_) {
        // The const operator[] of the JSON library requires the key to exist, so contains has to
        // come first here and for the fields below.
        const QString description = o.contains("description") && o["description"].is_string()
                                        ? QString::fromStdString(o["description"].get<std::string>())
                                        : QString();
        const QString status = o.contains("status") && o["status"].is_string()
                                   ? QString::fromStdString(o["status"].get<std::string>())
                                   : QString();
        QString paid;
        // A missing or null paidAt leaves the text empty, while a value that is present but not a
        // string still goes to displayDate as "no date".
        if (o.contains("paidAt") && !o["paidAt"].is_null())
            paid = QStringLiteral("Paid ") +
                   displayDate(o["paidAt"].is_string() ? DisplayDateValue(QString::fromStdString(o["paidAt"].get<std::string>()))
                                                       : DisplayDateValue(std::monostate{}));
        QStringList payments;
        if (o.contains("paymentIds") && o["paymentIds"].is_array())
            for (const Json& p : o["paymentIds"]) {
                const QString id = invoiceIdText(p);
                if (!id.isEmpty())
                    payments << id;
            }
        out.append(QVariantMap{
            {QStringLiteral("title"), description.isEmpty() ? QStringLiteral("Order") : description},
            {QStringLiteral("line"), QStringLiteral("#") + invoiceIdText(o.value("publicId", Json())) +
                                         QStringLiteral(" / ") + readable(status)},
            {QStringLiteral("amount"), commercePrice(o, QStringLiteral("totalMinor"))},
            {QStringLiteral("paid"), paid},
            {QStringLiteral("paymentIds"), payments},
        });
    }
    return out;
}

void NativeInvoicesState::load(bool more) {
    // A second call during a load is dropped, not queued.
    if (loading_ || !scope_ || workspace_.isEmpty())
        return;
    loading(workspace_, more);
}

QCoro::Task<void> NativeInvoicesState::loading(QString workspace, bool more) {
    QPointer<NativeInvoicesState> self(this);
    // Taking a new number here makes the checks of any earlier load fail from now on.
    const quint64 mine = ++counter_;
    const qint64 generation = invoiceClientGeneration(scope_);
    loading_ = true;
    Q_EMIT changed();
    // Only this load, for this workspace and account, may change the view.
    auto current = [&] {
        return self && self->workspace_ == workspace && self->counter_ == mine &&
               invoiceClientGeneration(self->scope_) == generation;
    };
    std::exception_ptr error;
    Json page;
    try {
        const std::optional<qint64> n = workspaceNumber(workspace);
        if (!n)
            throw ApiFailure(failure::genericAction, 0);
        Json input = Json::object();
        // Without a cursor the request carries no "before" and so asks for the newest page.
        if (more && cursor_)
            input["before"] = *cursor_;
        page = co_await commerceCall(*scope_, QStringLiteral("invoices"), std::move(input), n);
    } catch (...) {
        error = std::current_exception();
    }
    // A failed load changes only the error text: the rows and the cursor stay, so the same older
    // page can be asked for again.
    if (current()) {
        if (error) {
            self->error_ = invoiceFailureText(error);
        } else {
            // With more, the new page goes behind a copy of the old rows; otherwise the list
            // starts empty and is replaced as a whole.
            std::vector<Json> rows = more && self->rows_ ? *self->rows_ : std::vector<Json>{};
            for (Json& row : commerceRows(page.contains("items") ? page["items"] : Json()))
                rows.push_back(std::move(row));
            self->rows_ = std::move(rows);
            const Json next = page.value("nextBefore", Json());
            // If nextBefore is 120, the next load(true) sends before = 120. Any value that is not
            // a whole number clears the cursor, and hasCursor turns false.
            if (next.is_number_integer())
                self->cursor_ = next.get<qint64>();
            else
                self->cursor_.reset();
            self->error_.clear();
        }
    }
    // Only the counter is compared here, so the flag is also cleared when the reply itself was
    // dropped for a changed generation. A newer load keeps its own flag.
    if (self && self->counter_ == mine) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

void NativeInvoicesState::saveReceipt(const QString& paymentId) {
    if (!scope_ || workspace_.isEmpty() || paymentId.isEmpty())
        return;
    saving(workspace_, paymentId);
}

QCoro::Task<void> NativeInvoicesState::saving(QString workspace, QString paymentId) {
    QPointer<NativeInvoicesState> self(this);
    QPointer<ProviderScope> scope = scope_;
    const qint64 generation = invoiceClientGeneration(scope);
    auto stillHere = [&] {
        return self && scope && invoiceClientGeneration(scope) == generation && self->workspace_ == workspace;
    };
    std::exception_ptr error;
    try {
        // The shared pointer keeps the client alive while the download is suspended.
        std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
        const QString path = QStringLiteral("/api/v1/workspaces/") + segment(workspace) + QStringLiteral("/payments/") +
                             segment(paymentId) + QStringLiteral("/receipt");
        const QByteArray bytes = co_await client->download(path);
        // Checked before the dialog opens, so a user who has moved to another workspace is not
        // asked where to save.
        if (!stillHere())
            co_return;
        const NativeComponents* components = scope->read(nativeComponentsProvider).components;
        QPointer<FileSelector> selector = components ? components->fileSelector() : nullptr;
        if (!selector)
            throw ApiFailure(failure::genericAction, 0);
        const std::optional<QString> target =
            co_await selector->saveLocation(invoicetext::saveTitle, receiptFileName(paymentId));
        // No target ends the task without a message. From here on a changed workspace no longer
        // stops the write, but a changed generation does.
        if (!target || !self || !scope || invoiceClientGeneration(scope) != generation)
            co_return;
        writeReceiptFile(*target, bytes);
        feedback(*scope, invoicetext::receiptSaved);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && self && scope)
        feedback(*scope, invoiceFailureText(error));
}

} // namespace cr
