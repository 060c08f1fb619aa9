#pragma once

// The selected messages of the mail page, in the order they were selected, and the anchor a range
// starts from. Ids are the messages' ids as text; the list they are picked from is handed in.

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <optional>

namespace cr {

class MailSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the mail page")
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString anchor READ anchorText NOTIFY changed)
public:
    struct Options {
        std::optional<bool> checked;
        bool range = false;
        bool additive = false;
    };

    using QObject::QObject;

    const QStringList& ids() const { return ids_; }
    int count() const { return int(ids_.size()); }
    bool isEmpty() const { return ids_.isEmpty(); }
    Q_INVOKABLE bool contains(const QString& id) const { return set_.contains(id); }
    const std::optional<QString>& anchorId() const { return anchor_; }
    QString anchorText() const { return anchor_.value_or(QString()); }
    void setAnchor(const std::optional<QString>& id) { anchor_ = id; }

    void clear();
    // The rule of checkboxes and modifier clicks over the list's ids in list order.
    void select(const QString& id, const QStringList& list, Options options);
    // "Select all": every id of the list is added; the anchor stays.
    void addAll(const QStringList& list);
    // Done by a bulk action; quiet until the page redraws (notify).
    void removeQuietly(const QString& id);
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    void add(const QString& id);
    void remove(const QString& id);
    void empty();

    QStringList ids_;
    QHash<QString, bool> set_;
    std::optional<QString> anchor_;
};

} // namespace cr
