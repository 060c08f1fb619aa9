#pragma once

// What the mailbox button offers and does. Live: the session's mailboxes, and a choice switches the
// session's mailbox. Preview: the two sample mailboxes, and a choice switches the view state's
// mailbox without any request.

#include "core/providers.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

namespace cr {

class MailboxSelectorState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool liveMode READ liveMode NOTIFY changed)
    // "Mailbox: " and the current mailbox's address.
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    // The marked option: a live mailbox's id, or a preview mailbox's address.
    Q_PROPERTY(QString current READ current NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    // {id, label} per mailbox, in the session's order (live) or the sample data's (preview).
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
public:
    explicit MailboxSelectorState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override;
    void setScope(ProviderScope* scope);

    bool liveMode() const;
    QString tooltip() const;
    QString current() const;
    QString workspace() const;
    QVariantList options() const;

    // The picker's choice, taken only while the workspace is still the one it opened in and the
    // id is one of the options. The address follows: live, mailbox set and message, folder,
    // folderId and position dropped; preview, mailbox set and message dropped.
    Q_INVOKABLE bool choose(const QString& openedInWorkspace, const QString& id);

Q_SIGNALS:
    void changed();

private:
    ProviderScope* scope_ = nullptr;
    QList<QMetaObject::Connection> watches_;
};

} // namespace cr
