#include "features/emails/mail_message_list_model.h"

#include "features/emails/mail_presentation.h"

namespace cr {

MailMessageListModel::MailMessageListModel(MailPageBuffer* buffer, QObject* parent)
    : QAbstractListModel(parent), buffer_(buffer) {
    rows_ = int(buffer->messages().size());
    connect(buffer, &MailPageBuffer::reset, this, [this] {
        beginResetModel();
        rows_ = int(buffer_->messages().size());
        now_ = QDateTime::currentDateTime();
        endResetModel();
        Q_EMIT countChanged();
    });
    connect(buffer, &MailPageBuffer::updated, this, [this](int first, int last) {
        Q_EMIT dataChanged(index(first), index(last));
    });
    connect(buffer, &MailPageBuffer::appended, this, [this](int from, int count) {
        beginInsertRows({}, from, from + count - 1);
        rows_ = int(buffer_->messages().size());
        endInsertRows();
        Q_EMIT countChanged();
    });
}

void MailMessageListModel::setPresentation(bool sent, const QString& mailBase) {
    if (sent == sent_ && mailBase == mailBase_)
        return;
    sent_ = sent;
    mailBase_ = mailBase;
    if (rows_ > 0)
        Q_EMIT dataChanged(index(0), index(rows_ - 1), {NameRole, InitialRole, ThumbnailRole});
}

void MailMessageListModel::setNow(const QDateTime& now) {
    now_ = now;
    if (rows_ > 0)
        Q_EMIT dataChanged(index(0), index(rows_ - 1), {DateRole});
}

int MailMessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant MailMessageListModel::data(const QModelIndex& index, int role) const {
    if (!buffer_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        size_t(index.row()) >= buffer_->messages().size())
        return {};
    const auto& m = buffer_->messages()[size_t(index.row())];
    switch (role) {
    case IdRole:
        return buffer_->ids().value(index.row());
    case NameRole:
    case Qt::DisplayRole:
        return mail::mailPersonName(m, sent_);
    case DateRole:
        return mail::mailDate(m.value("receivedAt", mail::Json()), now_);
    case SubjectRole:
        return mail::mailSubject(m);
    case PreviewRole:
        return mail::text(m.value("preview", mail::Json()));
    case UnreadRole:
        return mail::mailIsUnread(m);
    case FlaggedRole:
        return mail::mailIsFlagged(m);
    case InitialRole:
        return mail::mailInitial(m, sent_);
    case ThumbnailRole:
        return mail::thumbnailPath(mailBase_, m);
    default:
        return {};
    }
}

QHash<int, QByteArray> MailMessageListModel::roleNames() const {
    return {{IdRole, "messageId"},     {NameRole, "name"},       {DateRole, "date"},
            {SubjectRole, "subject"},  {PreviewRole, "preview"}, {UnreadRole, "unread"},
            {FlaggedRole, "flagged"},  {InitialRole, "initial"}, {ThumbnailRole, "thumbnailPath"}};
}

} // namespace cr
