#pragma once

// The composer's attachments: the limits and their messages, the content-type rule, the upload of
// picked files, the refresh before a submission, the payloads of the send body, the bytes of one
// attachment, and turning a file or an attachment into a private link written into the body.

#include "core/api/api_client.h"
#include "core/session/live_session.h"
#include "features/emails/mail_compose_send.h"
#include "features/emails/mail_file_link.h"
#include "kit/widgets/mail_rich_text.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace cr {

class ProviderScope;

namespace mail {

inline constexpr qint64 newFileLimit = 10000000;
inline constexpr qint64 sourceFileLimit = 18000000;
inline constexpr qint64 newFilesTotalLimit = 15000000;
inline constexpr qint64 allFilesTotalLimit = 18000000;
inline constexpr int attachmentCountLimit = 100;
inline const QString fileLinkChoiceTitle = QStringLiteral("Share as a private file link");

// The first limit message of a list of attachments, or none when it is acceptable.
std::optional<QString> mailAttachmentLimit(const Json& attachments);
// Bytes as MB for the messages: 10,000,001 gives "10.01", 11,000,000 "11".
QString megabytes(qint64 bytes);
QString mailAttachmentType(const QString& name, const std::optional<QString>& type);
// The members an attachment travels with, in their order; never blobId.
Json attachmentPayload(const Json& attachment);
// The name a picked file is sent and shown under: its file-name component, never its folders.
QString pickedFileName(const QString& path);
// The text "Download <name>" put at the end of the body, marked as a link to url.
void insertDownloadLink(MailRichDocument& editor, const QString& name, const QString& url);

} // namespace mail

// What the composer lends its attachments; every member may be left empty (the object then keeps
// its own error and busy flag and checks only the session generation).
struct MailComposerHooks {
    std::function<void()> assertOrigin;
    std::function<bool()> shown;
    std::function<void()> schedule;
    std::function<void(const QString&)> setError;
    std::function<bool()> working;
    std::function<void(bool)> setWorking;
};

class MailComposerAttachments : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // The view of the same name is MailComposerAttachments.qml.
    QML_NAMED_ELEMENT(MailComposerAttachmentList)
    Q_PROPERTY(QVariantList attachments READ attachmentList NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString limitMessage READ limitMessage NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    // The composer is locked (restoring, a send pending): no remove and no share.
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY changed)
    Q_PROPERTY(bool privateLinksEnabled READ privateLinksEnabled NOTIFY changed)
    // The source message's large attachments not yet shared as links (when links are allowed).
    Q_PROPERTY(QVariantList largeAttachments READ largeAttachmentList NOTIFY changed)
    Q_PROPERTY(int remainingSourceFiles READ remainingSourceFiles NOTIFY changed)
    Q_PROPERTY(bool acceptMissingFiles READ acceptMissingFiles WRITE setAcceptMissingFiles NOTIFY changed)
    Q_PROPERTY(bool missingFilesBlockSend READ missingFilesBlockSend NOTIFY changed)
    Q_PROPERTY(MailRichDocument* editor READ editor WRITE setEditor NOTIFY changed)
    Q_PROPERTY(QString base READ base NOTIFY changed)
public:
    explicit MailComposerAttachments(QObject* parent = nullptr);
    ~MailComposerAttachments() override;

    void classBegin() override;
    void componentComplete() override {}
    // Made by C++ (the composer, tests): the scope it reads the client, session and file picker from.
    void setScope(ProviderScope* scope);
    // The session of the composer: its mailbox takes the uploads, refreshes and links (without one,
    // the current session's).
    void setSession(LiveSession session);
    void setHooks(MailComposerHooks hooks) { hooks_ = std::move(hooks); }
    // Tests and headless use: answer the dialog and the choice without a view.
    void setFileLinkPresenter(mail::FileLinkPresenter present) { presenter_ = std::move(present); }
    void setLinkChoice(std::function<QCoro::Task<int>(QString, QStringList)> choose) { choose_ = std::move(choose); }

    // The source message (forward, edit draft).
    void setSource(QString messageId, QStringList blobIds, Json largeAttachments, int unavailableCount);
    void setAttachments(Json attachments);
    const Json& attachmentsJson() const { return attachments_; }
    QStringList convertedSources() const { return convertedSources_; }
    void setConvertedSources(QStringList ids);
    // The payloads of compose.attachments.
    Json payloads() const;

    QVariantList attachmentList() const;
    int count() const { return int(attachments_.size()); }
    QString limitMessage() const;
    QString error() const { return error_; }
    bool working() const;
    bool locked() const { return locked_; }
    void setLocked(bool v);
    bool privateLinksEnabled() const;
    QVariantList largeAttachmentList() const;
    int remainingSourceFiles() const;
    bool acceptMissingFiles() const { return acceptMissingFiles_; }
    void setAcceptMissingFiles(bool v);
    bool missingFilesBlockSend() const { return remainingSourceFiles() >= 1 && !acceptMissingFiles_; }
    MailRichDocument* editor() const { return editor_; }
    void setEditor(MailRichDocument* editor);
    QString base() const;

    // The card's loader: where its bytes come from.
    Q_INVOKABLE QString loadPath(int index) const;
    Q_INVOKABLE QVariant loadBody(int index) const;
    // "Attach files", the card's remove and share, a large attachment's share.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void share(int index);
    Q_INVOKABLE void shareLarge(int index);
    // The view's answer to linkChoiceRequested: the chosen file, or -1.
    Q_INVOKABLE void chooseLinkFile(int index);
    // Tells assistive technology that an alert item's text changed.
    Q_INVOKABLE void announce(QObject* item);

    QCoro::Task<void> attachFiles(QStringList paths);
    QCoro::Task<void> pickAndAttach();
    // Before a submission: the server's current maps replace the list. Throws its failure.
    QCoro::Task<void> refresh();
    QCoro::Task<QByteArray> loadAttachment(Json attachment);
    QCoro::Task<void> shareExistingAsLink(Json attachment, bool largeSource);
    QCoro::Task<void> insertPrivateLink(QString name, qint64 size, std::optional<QString> type, mail::ByteOpener open,
                                        std::optional<Json> replacing, std::optional<QString> sourceBlobId);

Q_SIGNALS:
    void changed();
    // The view shows the dialog for this state; the state tells when it closed.
    void fileLinkRequested(MailFileLinkState* state);
    // The view shows the choice of a file to share as a link.
    void linkChoiceRequested(const QString& message, const QStringList& names);
    void linkChoiceMade(int index);

private:
    ProviderScope* scope() const;
    std::shared_ptr<ApiClient> client() const;
    void assertOrigin();
    bool shown() const;
    void setError(const QString& text);
    void setWorking(bool v);
    void schedule();
    QCoro::Task<int> chooseFile(QString message, QStringList names);

    QPointer<ProviderScope> scope_;
    MailComposerHooks hooks_;
    mail::FileLinkPresenter presenter_;
    std::function<QCoro::Task<int>(QString, QStringList)> choose_;
    QPointer<MailRichDocument> editor_;
    Json attachments_ = Json::array();
    QString sourceId_;
    QStringList sourceBlobIds_;
    Json largeAttachments_ = Json::array();
    QStringList convertedSources_;
    int unavailableCount_ = 0;
    bool acceptMissingFiles_ = false;
    bool locked_ = false;
    bool working_ = false;
    QString error_;
    std::optional<qint64> originEpoch_;
    std::optional<LiveSession> session_;
    LiveSession currentSession() const;
};

} // namespace cr
