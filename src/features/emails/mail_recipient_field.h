#pragma once

// The recipient field's state: chips derived from the owner text every time it changes, the text
// still being typed, and the commit that moves accepted addresses into the chips. Everything is
// written back into the one owner text, which the composer saves, restores and sends.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace cr {

class MailRecipientFieldState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString owner READ owner WRITE setOwner NOTIFY ownerChanged)
    Q_PROPERTY(QStringList chips READ chips NOTIFY viewChanged)
    Q_PROPERTY(QString typing READ typing NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
public:
    static inline const QString invalidText = QStringLiteral("Enter a valid email address.");

    using QObject::QObject;

    QString owner() const { return owner_; }
    // The owner's text changed (a restore, a seed, the composer's own write): read it again.
    void setOwner(const QString& owner);
    QStringList chips() const { return chips_; }
    QString typing() const { return typing_; }
    QString errorText() const;

    // Enter, "," or the keyboard's action: accepted addresses become chips, the rest stays typed.
    Q_INVOKABLE void commit(const QString& text);
    // Every edit of the typed text; a pasted list (with "," or a line feed) is committed at once.
    Q_INVOKABLE void typed(const QString& text);
    Q_INVOKABLE void remove(const QString& address);

Q_SIGNALS:
    void ownerChanged();
    void viewChanged();
    // The field wrote a new owner text; the composer takes it.
    void ownerEdited(const QString& owner);

private:
    void write(const QStringList& chips, const QString& draft);
    void read();

    QString owner_;
    QStringList chips_;
    QString typing_;
    bool showError_ = false;
};

} // namespace cr
