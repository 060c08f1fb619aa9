#pragma once

// One message of the session's mailbox, with its conversation and the mailbox's folders, and what
// can be done to it: read state (an unread message is marked read once, on its first display in
// this reader), star, archive, trash, the folders that hold it, reply, forward, and a mail window.
// The page hosts it beside the list, in the "Message" sheet and alone in a mail window.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QVariantList>

#include <memory>

namespace cr {

class ApiQuery;
class Router;

class LiveMailReaderState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Used only when the address has no "message" key.
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
    // Beside the list each message gets a fresh reader: what this reader chose for the last message
    // (read state, the automatic mark) is forgotten when another message or mailbox is shown.
    Q_PROPERTY(bool freshPerMessage READ freshPerMessage WRITE setFreshPerMessage NOTIFY messageIdChanged)
    // A reader that is not shown (a pane hidden behind a mail window's reader) loads nothing and
    // marks nothing.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY messageIdChanged)
    // "loading", "data" or "failure".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString shownId READ shownId NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString fromText READ fromText NOTIFY changed)
    Q_PROPERTY(QString toText READ toText NOTIFY changed)
    Q_PROPERTY(QString dateText READ dateText NOTIFY changed)
    // {id, subject, preview} when the conversation has two or more messages; else empty.
    Q_PROPERTY(QVariantList conversation READ conversation NOTIFY changed)
    Q_PROPERTY(QString highlightText READ highlightText NOTIFY changed)
    Q_PROPERTY(QString html READ html NOTIFY changed)
    Q_PROPERTY(QString plainText READ plainText NOTIFY changed)
    // {key, path, attachment} per attachment.
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool attachmentsUnavailable READ attachmentsUnavailable NOTIFY changed)
    Q_PROPERTY(bool unread READ unread NOTIFY changed)
    Q_PROPERTY(bool draft READ draft NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool mailWindow READ mailWindow NOTIFY changed)
    // {id, label} per folder of the reply, and the ids that hold the message.
    Q_PROPERTY(QVariantList folderOptions READ folderOptions NOTIFY changed)
    Q_PROPERTY(QStringList messageFolderIds READ messageFolderIds NOTIFY changed)
public:
    static inline const QString markedReadText = QStringLiteral("Marked as read");
    static inline const QString markedUnreadText = QStringLiteral("Marked as unread");
    static inline const QString updatedText = QStringLiteral("Message updated");
    static inline const QString folderUnavailableText = QStringLiteral("Folder unavailable");

    explicit LiveMailReaderState(QObject* parent = nullptr);
    ~LiveMailReaderState() override;

    void setScope(ProviderScope* scope) { scope_ = scope; }
    void classBegin() override {}
    void componentComplete() override;

    QString messageId() const { return messageId_; }
    void setMessageId(const QString& id);
    bool active() const { return active_; }
    void setActive(bool v);
    bool freshPerMessage() const { return fresh_; }
    void setFreshPerMessage(bool v) { fresh_ = v; }
    QString status() const { return status_; }
    QString errorText() const { return errorText_; }
    QString shownId() const { return shownId_; }
    QString subject() const;
    QString fromText() const;
    QString toText() const;
    QString dateText() const;
    QVariantList conversation() const;
    QString highlightText() const;
    QString html() const { return html_; }
    QString plainText() const { return plain_; }
    QVariantList attachments() const { return attachments_; }
    bool attachmentsUnavailable() const;
    bool unread() const;
    bool draft() const;
    bool busy() const { return busy_; }
    bool mailWindow() const;
    QVariantList folderOptions() const;
    QStringList messageFolderIds() const;
    // The address of the reader's cached GET, or empty.
    QString address() const { return address_; }

    // "Mark read" / "Mark unread".
    Q_INVOKABLE void markSeen(bool seen);
    // "Star", "Archive" or "Trash".
    Q_INVOKABLE void quickAction(const QString& label);
    // The folder picker's answer.
    Q_INVOKABLE void chooseFolders(const QStringList& ids);
    Q_INVOKABLE void openInWindow();
    Q_INVOKABLE void showConversationMessage(const QString& id);
    // "Reply", "Forward" or "Edit draft": hands the displayed message to the host's composer.
    Q_INVOKABLE void compose(const QString& mode);
    Q_INVOKABLE void copyText(const QString& text) const;

    QCoro::Task<void> setSeen(Json message, bool seen, bool automatic = false);
    QCoro::Task<void> runQuickAction(QString label);
    QCoro::Task<void> runChooseFolders(QStringList ids);
    QCoro::Task<void> runOpenInWindow();

Q_SIGNALS:
    void messageIdChanged();
    void changed();
    // A change made here succeeded: the host refreshes its list.
    void messageUpdated();
    // Only when the attachments shown are others: their tiles are made anew.
    void attachmentsChanged();
    void composeRequested(const QJSValue& source, const QString& mode);

private:
    ProviderScope* scope() const;
    Router* router() const;
    QString currentId() const;
    void rebuild();
    void takeReply();
    void showReply(const Json& reply);
    void notice(const QString& text);
    void invalidateOwn();
    QVariantList attachmentList() const;

    QPointer<ProviderScope> scope_;
    bool complete_ = false;
    QMetaObject::Connection routerConnection_;
    QMetaObject::Connection sessionConnection_;
    ProviderSubscription querySub_;
    QString messageId_;
    QString base_;
    QString address_;
    QString status_ = QStringLiteral("loading");
    QString errorText_;
    Json reply_ = Json::object();
    Json message_ = Json::object(); // the displayed copy
    QString shownId_;
    QString html_;
    QString plain_;
    QVariantList attachments_;

    bool fresh_ = false;
    bool active_ = true;
    bool busy_ = false;
    QHash<QString, bool> seen_;
    QSet<QString> autoMarked_;
};

} // namespace cr
