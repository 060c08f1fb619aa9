/*
 * Serves a string list to views with one text per row, and replaces the list as a whole through a
 * model reset.
 */
#include "kit/text_list_model.h"

namespace cr {

int TextListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(texts_.size());
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == TextRole || role == Qt::DisplayRole)
        return texts_.at(index.row());
    return {};
}

QHash<int, QByteArray> TextListModel::roleNames() const {
    return {{TextRole, "rowText"}};
}

void TextListModel::setTexts(QStringList texts) {
    if (texts == texts_)
        return;
    // Compared before the move, while texts_ still holds the old list. A new list of equal length
    // resets the rows without countChanged().
    const bool counted = texts.size() != texts_.size();
    beginResetModel();
    texts_ = std::move(texts);
    endResetModel();
    if (counted)
        Q_EMIT countChanged();
}

} // namespace cr
