#pragma once

// The current workspace's orders, newest page first with older pages on demand, and the receipt of
// each payment saved as an HTML file where the user puts it. The load counter, the workspace and the
// client's generation decide whether a reply may still change the list, so a late page of another
// workspace or account never mixes in.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

#include <optional>
#include <vector>

namespace cr {

namespace invoicetext {
inline const QString receiptSaved = QStringLiteral("Payment receipt saved.");
inline const QString saveTitle = QStringLiteral("Save payment receipt");
} // namespace invoicetext

// The name the save dialog suggests for a payment's receipt.
QString receiptFileName(const QString& paymentId);
// Writes bytes as the whole content of path through a temporary beside it, so that a failed write
// leaves an existing file as it was. Throws ApiFailure (status 0) on failure.
void writeReceiptFile(const QString& path, const QByteArray& bytes);

class NativeInvoicesState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    // [{title, line, amount, paid, paymentIds}] in the order of the pages.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasCursor READ hasCursor NOTIFY changed)
public:
    explicit NativeInvoicesState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override;

    QString workspace() const { return workspace_; }
    QVariantList rows() const;
    bool hasRows() const { return rows_.has_value(); }
    QString errorText() const { return error_; }
    bool loading() const { return loading_; }
    bool hasCursor() const { return cursor_.has_value(); }
    const std::optional<std::vector<Json>>& orderRows() const { return rows_; }

    // The newest page in place of the rows, or (more) the page older than them appended.
    Q_INVOKABLE void load(bool more = false);
    Q_INVOKABLE void saveReceipt(const QString& paymentId);

Q_SIGNALS:
    void changed();

private:
    void follow();
    QCoro::Task<void> loading(QString workspace, bool more);
    QCoro::Task<void> saving(QString workspace, QString paymentId);

    QPointer<ProviderScope> scope_;
    QString workspace_;
    std::optional<std::vector<Json>> rows_;
    QString error_;
    std::optional<qint64> cursor_;
    bool loading_ = false;
    quint64 counter_ = 0;
    bool followed_ = false;
    qint64 generation_ = -1;
};

} // namespace cr
