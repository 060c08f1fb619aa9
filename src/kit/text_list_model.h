#pragma once

// A list of texts that a view shows line by line (document titles, paragraphs), as a list model
// with the one role rowText.

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

namespace cr {

class TextListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& texts() const { return texts_; }
    void setTexts(QStringList texts);
    int count() const { return int(texts_.size()); }

Q_SIGNALS:
    void countChanged();

private:
    QStringList texts_;
};

} // namespace cr
