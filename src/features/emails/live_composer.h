#pragma once

// The live composer's state: the recipients, subject and rich-text body seeded from the source
// message by mode, the device draft restored before anything can be edited and written a second
// after each change, the checks before a submission, and the two-phase send (mail_compose_send.cpp).

#include "core/json_read.h"
#include "core/providers.h"
#include "core/session/live_session.h"
#include "features/emails/mail_compose_send.h"
#include "features/emails/mail_composer_attachments.h"
#include "features/emails/mail_outbox_claim_io.h"
#include "kit/widgets/mail_rich_text.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <optional>

namespace cr {

using Json = nlohmann::ordered_json;
class ApiClient;
class SecureStorage;

class LiveComposerState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Set once, before the state starts.
    Q_PROPERTY(QJSValue source READ sourceValue WRITE setSourceValue NOTIFY startChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY startChanged)
    Q_PROPERTY(QString to READ to WRITE setTo NOTIFY fieldsChanged)
    Q_PROPERTY(QString cc READ cc WRITE setCc NOTIFY fieldsChanged)
    Q_PROPERTY(QString bcc READ bcc WRITE setBcc NOTIFY fieldsChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY fieldsChanged)
    Q_PROPERTY(cr::MailRichDocument* document READ document CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Why this composer keeps no device draft (the message is open in another composer), or empty.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool restoring READ restoring NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool canAttach READ canAttach NOTIFY changed)
    Q_PROPERTY(bool canSaveDraft READ canSaveDraft NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
    // Whether the Cc / Bcc section opens expanded (either text not empty once the draft is in).
    Q_PROPERTY(bool copiesShown READ copiesShown NOTIFY changed)
    Q_PROPERTY(int remainingSourceFiles READ remainingSourceFiles NOTIFY changed)
    Q_PROPERTY(bool acceptMissingFiles READ acceptMissingFiles WRITE setAcceptMissingFiles NOTIFY changed)
    Q_PROPERTY(QString limitMessage READ limitMessage NOTIFY changed)
    Q_PROPERTY(QVariantList attachments READ attachmentList NOTIFY changed)
    Q_PROPERTY(QString draftId READ draftId NOTIFY changed)
    // The attachments' own state (uploads, links), kept in step with the lists above.
    Q_PROPERTY(cr::MailComposerAttachments* attachmentFiles READ attachmentFiles CONSTANT)
public:
    static inline const QString addRecipientText = QStringLiteral("Add a recipient.");
    static inline const QString invalidAddressText = QStringLiteral("Invalid address: ");
    static inline const QString sourceFilesText = QStringLiteral("Some source attachments could not be loaded.");
    static inline const QString restoreFailedText = QStringLiteral("Local draft could not be restored.");
    static inline const QString missingFilesChoiceText =
        QStringLiteral("Continue without the attachments CorvaneRidira could not load.");
    static inline const QString protectedDraftText =
        QStringLiteral("Some attachments could not be loaded. The saved draft is protected until all "
                       "attachments can be retrieved.");
    static inline const QString secondCopyText = QStringLiteral(
        "This message is already open in another window. This copy is sent on its own and is not kept as a "
        "draft on this device.");
    static constexpr int autosaveMs = 1000;
    // How long a composer waits for a closing composer of the same draft to let it go.
    static constexpr int draftClaimWaitMs = 3000;

    explicit LiveComposerState(QObject* parent = nullptr);
    ~LiveComposerState() override;

    // Tests make the state without QML.
    void setScope(ProviderScope* scope) { scope_ = scope; }
    void setSource(const Json& source) { source_ = source; }
    void classBegin() override {}
    void componentComplete() override;

    QJSValue sourceValue() const;
    void setSourceValue(const QJSValue& value);
    QString mode() const { return mode_; }
    void setMode(const QString& mode);
    QString to() const { return to_; }
    QString cc() const { return cc_; }
    QString bcc() const { return bcc_; }
    QString subject() const { return subject_; }
    void setTo(const QString& v) { setField(to_, v); }
    void setCc(const QString& v) { setField(cc_, v); }
    void setBcc(const QString& v) { setField(bcc_, v); }
    void setSubject(const QString& v) { setField(subject_, v); }
    MailRichDocument* document() const { return editor_; }
    QString error() const { return error_.value_or(QString()); }
    QString notice() const { return ownsDraft_ ? QString() : secondCopyText; }
    bool working() const { return working_; }
    bool restoring() const { return restoring_; }
    bool pending() const { return pendingSend_.has_value(); }
    // Opened without a signed-in account: nothing can be edited, stored or sent.
    bool unusable() const { return unusable_; }
    bool locked() const { return unusable_ || restoring_ || working_ || pending(); }
    bool blocked() const { return !limitMessage().isEmpty() || missingFilesBlockSend(); }
    bool canAttach() const { return !locked() && limitMessage().isEmpty(); }
    bool canSaveDraft() const { return !locked() && !blocked(); }
    bool canSend() const { return !unusable_ && !restoring_ && !working_ && !(!pending() && blocked()); }
    // Whether this composer holds its device draft (false: another live composer has it open).
    bool ownsDraft() const { return ownsDraft_; }
    QString sendLabel() const;
    bool copiesShown() const { return !cc_.isEmpty() || !bcc_.isEmpty(); }
    int remainingSourceFiles() const;
    bool acceptMissingFiles() const { return acceptMissingFiles_; }
    void setAcceptMissingFiles(bool v);
    QString draftId() const { return draftId_.value_or(QString()); }

    // The attachments' seam: what the attachments part fills in. Until it does, a composer has the
    // source's attachment maps only, no limit and no payloads of its own.
    QString limitMessage() const;
    bool missingFilesBlockSend() const;
    Json attachmentPayloads() const;
    QCoro::Task<void> refreshAttachments();
    QVariantList attachmentList() const;
    const Json& attachments() const { return attachments_; }
    MailComposerAttachments* attachmentFiles() const { return files_; }

    // State the tests and the send protocol read.
    QString cacheKey() const { return cacheKey_; }
    QString outboxScope() const { return outboxScope_; }
    QString key() const { return key_; }
    QString fingerprint() const { return fingerprint_; }
    std::optional<Json> pendingSend() const { return pendingSend_; }
    bool finished() const { return finished_; }
    bool freshForward() const { return mode_ == QLatin1String("Forward"); }
    // The draft record of the current fields (the device form).
    Json draftRecord() const;

    Q_INVOKABLE void runSubmit(bool send) { submit(send); }
    Q_INVOKABLE void schedule();

    QCoro::Task<void> submit(bool send);
    QCoro::Task<void> persist();
    QCoro::Task<void> restore();
    // Completes when every queued device write ran.
    QCoro::Task<void> writesIdle() const;

Q_SIGNALS:
    void startChanged();
    void fieldsChanged();
    void changed();
    // A confirmed send: the sheet closes.
    void closeRequested();

private:
    ProviderScope* scope() const;
    void setField(QString& field, const QString& value);
    void seed();
    void setError(const std::optional<QString>& text);
    void settle();
    void notice(const QString& text);
    QCoro::Task<void> persistStep();
    void wireAttachments();
    void pushAttachments();

    // The send protocol (mail_compose_send.cpp).
    void assertOrigin() const;
    Json composeWithoutKey() const;
    QCoro::Task<Json> prepare(QString action);
    QCoro::Task<void> send();
    QCoro::Task<void> resume();
    QCoro::Task<void> saveDraft();
    QCoro::Task<void> finishPendingSend();
    QCoro::Task<void> unlock();
    // Takes the outbox claim of the record of key for this composer's send (waits for its holder).
    QCoro::Task<void> claimSend(QString key);

    QPointer<ProviderScope> scope_;
    std::shared_ptr<ApiClient> client_;
    QPointer<SecureStorage> storage_;
    LiveSession session_;
    Json source_;
    QString mode_ = QStringLiteral("New");
    bool started_ = false;

    QString to_, cc_, bcc_, subject_;
    MailRichDocument* editor_ = nullptr;
    MailComposerAttachments* files_ = nullptr;
    bool pulling_ = false;
    Json attachments_ = Json::array();
    QSet<QString> sourceBlobIds_;
    bool acceptMissingFiles_ = false;
    int unavailableAttachmentCount_ = 0;
    Json largeAttachments_ = Json::array();
    QSet<QString> convertedSources_;
    std::optional<QString> error_;
    std::optional<QString> draftId_;
    bool working_ = false;
    // The account, workspace and mailbox an outbox record names, so no other scope acts on it.
    Json recordScope_;
    bool restoring_ = true;
    QTimer autosaveTimer_;
    QString key_;
    QString fingerprint_;
    std::optional<Json> pendingSend_;
    QString cacheKey_;
    QString outboxScope_;
    qint64 originEpoch_ = 0;
    bool finished_ = false;
    // The same flag for writes queued earlier, which may run after the state is gone.
    std::shared_ptr<bool> finishedFlag_ = std::make_shared<bool>(false);
    std::shared_ptr<mail::DeviceWriteChain> writes_ = std::make_shared<mail::DeviceWriteChain>();
    bool unusable_ = false;
    // The claim on the device draft, held from the restore until the last queued write of this
    // composer ran: a second composer of the same draft (in any process) gets a send of its own.
    std::shared_ptr<OutboxClaim> draftClaim_;
    bool ownsDraft_ = true;
    // The claim on the outbox record of the send in progress; device writes of that record run
    // under it.
    std::shared_ptr<mail::SendClaim> sendClaim_ = std::make_shared<mail::SendClaim>();
};

// The source message of a composer reopened from the address: the message GET of the mail base.
class LiveComposeSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
    // A promise of the message map; a failed GET rejects it.
    Q_INVOKABLE QJSValue message(const QString& messageId);
    // A closed composer: lists, folders, counts and the reader load again.
    Q_INVOKABLE void refreshAll();
};

} // namespace cr
