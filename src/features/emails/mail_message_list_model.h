#pragma once

// The rows of the mail list over the page's buffer: each role is worked out from the message map
// when a delegate asks, so a delegate binds plain values and never walks JSON itself.

#include "features/emails/mail_page_buffer.h"
#include "features/emails/mail_selection.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QQmlEngine>

namespace cr {

class MailMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the mail page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DateRole,
        SubjectRole,
        PreviewRole,
        UnreadRole,
        FlaggedRole,
        InitialRole,
        ThumbnailRole,
        CheckedRole,
    };

    explicit MailMessageListModel(MailPageBuffer* buffer, QObject* parent = nullptr);

    // Recipients instead of senders (the Sent folder), and the base of thumbnail paths.
    void setPresentation(bool sent, const QString& mailBase);
    // The rows' checks follow the selection's redraws.
    void setSelection(MailSelection* selection);
    // The day that "today" means for the dates.
    void setNow(const QDateTime& now);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();

private:
    QPointer<MailPageBuffer> buffer_;
    QPointer<MailSelection> selection_;
    int rows_ = 0;
    bool sent_ = false;
    QString mailBase_;
    QDateTime now_ = QDateTime::currentDateTime();
};

} // namespace cr
