/*
 * Turns the page buffer's messages into list rows for QML, working out each role when it is asked
 * for. The buffer's reset, updated and appended signals become the matching model notifications,
 * and rows_ holds the count that views have been told of, apart from the buffer's own size. The
 * setters change how rows look, not which rows exist, so they only announce the roles they affect.
 */
#include "features/emails/mail_message_list_model.h"

#include "features/emails/mail_presentation.h"

namespace cr {

MailMessageListModel::MailMessageListModel(MailPageBuffer* buffer, QObject* parent)
    : QAbstractListModel(parent), buffer_(buffer) {
    rows_ = int(buffer->messages().size());
    connect(buffer, &MailPageBuffer::reset, this, [this] {
        beginResetModel();
        // rows_ changes only between the begin and end calls, so rowCount agrees with what
        // attached views expect at each moment.
        rows_ = int(buffer_->messages().size());
        now_ = QDateTime::currentDateTime();
        endResetModel();
        Q_EMIT countChanged();
    });
    connect(buffer, &MailPageBuffer::updated, this, [this](int first, int last) {
        Q_EMIT dataChanged(index(first), index(last));
    });
    connect(buffer, &MailPageBuffer::appended, this, [this](int from, int count) {
        // The last row is inclusive: 25 messages appended from 50 are announced as rows 50 to 74.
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
    // An empty list has no last row to name, hence the check. Only the roles that read sent_ or
    // mailBase_ are announced.
    if (rows_ > 0)
        Q_EMIT dataChanged(index(0), index(rows_ - 1), {NameRole, InitialRole, ThumbnailRole});
}

void MailMessageListModel::setSelection(MailSelection* selection) {
    selection_ = selection;
    connect(selection, &MailSelection::changed, this, [this] {
        if (rows_ > 0)
            Q_EMIT dataChanged(index(0), index(rows_ - 1), {CheckedRole});
    });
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
    // checkIndex knows only rows_; the buffer may be gone or already hold fewer messages than were
    // announced, so its own size is tested too.
    if (!buffer_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        size_t(index.row()) >= buffer_->messages().size())
        return {};
    const MailRow& m = buffer_->messages()[size_t(index.row())];
    switch (role) {
    case IdRole:
        return m.id();
    case NameRole:
    case Qt::DisplayRole:
        return m.name(sent_);
    case DateRole:
        return mail::mailDate(m.receivedAt(), now_);
    case SubjectRole:
        return m.subject();
    case PreviewRole:
        return m.preview();
    case UnreadRole:
        return m.unread();
    case FlaggedRole:
        return m.flagged();
    case InitialRole:
        return m.initial(sent_);
    case CheckedRole:
        return selection_ && selection_->contains(m.id());
    case ThumbnailRole:
        return m.hasThumbnail() ? mail::thumbnailPath(mailBase_, m.id(), m.thumbnailBlob()) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> MailMessageListModel::roleNames() const {
    return {{IdRole, "messageId"},     {NameRole, "name"},       {DateRole, "date"},
            {SubjectRole, "subject"},  {PreviewRole, "preview"}, {UnreadRole, "unread"},
            {FlaggedRole, "flagged"},  {InitialRole, "initial"}, {ThumbnailRole, "thumbnailPath"},
            {CheckedRole, "checked"}};
}

} // namespace cr
