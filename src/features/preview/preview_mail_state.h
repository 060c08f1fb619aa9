#pragma once

// The preview mail page and composer over the view-state store's sample mails: the list filter, the
// reader's actions and what the composer starts with and saves. Nothing here reaches the service.

#include "core/providers.h"
#include "core/view_state/view_state_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace cr {

class ProviderScope;
class ViewStateStore;
struct ViewState;

class PreviewMailState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Raised on every change of the store, so that bindings that read through the invokables follow.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QString mailbox READ mailbox NOTIFY changed)
    Q_PROPERTY(QStringList folders READ folders CONSTANT)
    Q_PROPERTY(QStringList mailboxes READ mailboxes CONSTANT)
public:
    static inline const QStringList folderNames{
        QStringLiteral("Inbox"),  QStringLiteral("Starred"), QStringLiteral("Sent"),
        QStringLiteral("Drafts"), QStringLiteral("Archive"), QStringLiteral("Trash")};
    // Who a preview reply goes to: an address of the sample data.
    static inline const QString replyAddress = QStringLiteral("priya.nair@halvex.example");
    static inline const QString forwardHeader = QStringLiteral("\n\n---------- Forwarded message ----------\n");

    // What the composer starts with for a mode and its source mail.
    struct ComposerStart {
        QString title;
        QString to;
        QString subject;
        QString text;
        std::optional<QVariantList> delta;
        QStringList attachments;
    };

    explicit PreviewMailState(QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    void setScope(ProviderScope* scope);

    int revision() const { return revision_; }
    QString workspace() const;
    QString mailbox() const;
    QStringList folders() const { return folderNames; }
    QStringList mailboxes() const;

    // The mails a folder lists for a mailbox and a search, in stored order.
    static QList<MailItem> listed(const WorkspaceData& data, const QString& mailbox, const QString& folder,
                                  const QString& query);
    static ComposerStart composerStart(const QString& mode, const std::optional<MailItem>& source);
    static QString recipientError(const QString& to);
    static QString subjectError(const QString& subject);
    // The mail a save stores; the id is the source's for a draft being edited, else newId.
    static MailItem composed(const QString& mode, const std::optional<MailItem>& source, const QString& newId,
                             const QString& mailbox, const QString& to, const QString& subject,
                             const QString& text, const QVariantList& delta, const QStringList& attachments,
                             bool draft);

    // For QML: rows of {id, from, initial, subject, preview, unread, starred, folder}.
    Q_INVOKABLE QVariantList rows(const QString& folder, const QString& query) const;
    // The mail of the current workspace with that id, whatever its mailbox; an empty map when none.
    Q_INVOKABLE QVariantMap mail(const QString& id) const;
    Q_INVOKABLE QString folderIcon(const QString& folder) const;

    // Reader and list actions on the given workspace.
    Q_INVOKABLE void markRead(const QString& workspace, const QString& id);
    Q_INVOKABLE void toggleStar(const QString& workspace, const QString& id);
    Q_INVOKABLE void moveTo(const QString& workspace, const QString& id, const QString& folder);
    Q_INVOKABLE void chooseMailbox(const QString& address);

    // The composer: its starting values as a map, its checks, and the save (answers the notice).
    Q_INVOKABLE QVariantMap start(const QString& mode, const QString& sourceId) const;
    Q_INVOKABLE QString checkRecipient(const QString& to) const { return recipientError(to); }
    Q_INVOKABLE QString checkSubject(const QString& subject) const { return subjectError(subject); }
    Q_INVOKABLE QString save(const QString& workspace, const QString& mailbox, const QString& mode,
                             const QVariantMap& source, const QString& to, const QString& subject,
                             const QString& text, const QVariantList& delta, const QStringList& attachments,
                             bool draft);

    static MailItem itemFromMap(const QVariantMap& map);
    static QVariantMap mapOf(const MailItem& mail);

Q_SIGNALS:
    void changed();

private:
    ViewStateStore* store() const;
    QPointer<ProviderScope> scope_;
    mutable QPointer<ViewStateStore> store_;
    int revision_ = 0;
};

} // namespace cr
