#pragma once

// The live mail page: the session's mailbox, the list address of the page's query keys, the cached
// first page merged into the buffer with the pages loaded by scrolling, the folders of the latest
// reply, the periodic refresh, the "changed" events and the search debounce; the selection, its bulk
// actions and the row star.

#include "core/api/api_client.h"
#include "core/api/api_query.h"
#include "core/providers.h"
#include "features/emails/mail_message_list_model.h"
#include "features/emails/mail_folder_manager_state.h"
#include "features/emails/mail_notice.h"
#include "features/emails/mail_page_buffer.h"
#include "features/emails/mail_selection.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace cr {

class ApiQuery;
class EventStream;
class Router;
class SessionController;

class LiveEmailsPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // "noWorkspace", "loadingSession", "noMailbox" or "ready".
    Q_PROPERTY(QString sessionStatus READ sessionStatus NOTIFY changed)
    Q_PROPERTY(QString sessionText READ sessionText NOTIFY changed)
    Q_PROPERTY(QString mailboxAddress READ mailboxAddress NOTIFY changed)
    Q_PROPERTY(QString mailBase READ mailBase NOTIFY changed)
    Q_PROPERTY(QString listAddress READ listAddress NOTIFY listAddressChanged)
    // "loading", "data" or "failure" for the list area.
    Q_PROPERTY(QString listStatus READ listStatus NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(cr::MailMessageListModel* messages READ messages CONSTANT)
    Q_PROPERTY(QVariantList primaryFolders READ primaryFolders NOTIFY foldersChanged)
    Q_PROPERTY(QVariantList labelFolders READ labelFolders NOTIFY foldersChanged)
    Q_PROPERTY(bool labelsCollapsed READ labelsCollapsed NOTIFY foldersChanged)
    Q_PROPERTY(QString currentFolderId READ currentFolderId NOTIFY foldersChanged)
    Q_PROPERTY(QString currentFolderName READ currentFolderName NOTIFY foldersChanged)
    Q_PROPERTY(QString pickerFolderId READ pickerFolderId NOTIFY foldersChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY bufferChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY bufferChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY bufferChanged)
    // "Refresh" or "Retry" beside "Could not load more messages.".
    Q_PROPERTY(QString loadFailedAction READ loadFailedAction NOTIFY bufferChanged)
    Q_PROPERTY(bool backToNewest READ backToNewest NOTIFY changed)
    // The address's keys the view reads.
    Q_PROPERTY(QString messageId READ messageId NOTIFY addressChanged)
    Q_PROPERTY(QString search READ search NOTIFY addressChanged)
    Q_PROPERTY(bool singleLayout READ singleLayout NOTIFY addressChanged)
    Q_PROPERTY(QVariant split READ split NOTIFY addressChanged)
    Q_PROPERTY(bool mailWindow READ mailWindow NOTIFY addressChanged)
    Q_PROPERTY(cr::MailSelection* selection READ selection CONSTANT)
    // A bulk action runs: the selection bar is disabled, rows hide checkboxes and menus.
    Q_PROPERTY(bool bulkBusy READ bulkBusy NOTIFY redrawn)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY redrawn)
    Q_PROPERTY(cr::MailNotice* notice READ notice NOTIFY changed)
    // The folder manager may rearrange: the reply's canArrangeFolders is true.
    Q_PROPERTY(bool canArrangeFolders READ canArrangeFolders NOTIFY foldersChanged)
public:
    static constexpr std::chrono::milliseconds refreshPeriod{45000};
    static constexpr int searchDebounceMs = 350;
    static constexpr double loadAheadPixels = 600;

    static inline const QString noWorkspaceText = QStringLiteral("Choose a workspace to open mail.");
    static inline const QString noMailboxText =
        QStringLiteral("No mailbox is assigned to your account in this workspace.");
    static inline const QString unreadableListText =
        QStringLiteral("The mail list could not be read. Refresh to try again.");
    static inline const QString folderUnavailableText = QStringLiteral("Folder unavailable");
    static constexpr int bulkWorkers = 3;
    static constexpr qint64 redrawEveryMs = 100;

    // The five bulk actions in their order: key and label.
    static QList<QPair<QString, QString>> bulkActionList();
    // The command body of one bulk message (target folder id or empty).
    static Json bulkBody(const QString& key, const QString& messageId, const QString& targetFolderId);
    // The target folder of a bulk action: the first folder of the reply with the action's role.
    static QString bulkTarget(const Json& reply, const QString& key);
    // The page's select rule: a selection started while reading starts from the open message.
    static void applySelect(MailSelection& selection, const QStringList& list, const QString& openId,
                            const QString& id, const QVariantMap& options, Qt::KeyboardModifiers modifiers);
    // The tap rule: true when the tap opens the message, else it changed the selection.
    static bool applyTap(MailSelection& selection, const QStringList& list, const QString& openId, const QString& id,
                         Qt::KeyboardModifiers modifiers);
    // Ids (and the anchor) that are no longer in the list leave the selection; true when any did.
    static bool pruneSelection(MailSelection& selection, const MailPageBuffer& buffer);

    explicit LiveEmailsPageState(QObject* parent = nullptr);
    ~LiveEmailsPageState() override;

    // Tests make the state without QML.
    void setScope(ProviderScope* scope) { scope_ = scope; }
    void classBegin() override {}
    void componentComplete() override;

    QString sessionStatus() const { return sessionStatus_; }
    QString sessionText() const { return sessionText_; }
    QString mailboxAddress() const;
    QString mailBase() const { return mailBase_; }
    QString listAddress() const { return listAddress_.value_or(QString()); }
    QString listStatus() const { return listStatus_; }
    QString errorText() const { return errorText_; }
    MailMessageListModel* messages() { return &model_; }
    MailPageBuffer& buffer() { return buffer_; }
    QVariantList primaryFolders() const { return primaryFolders_; }
    QVariantList labelFolders() const { return labelFolders_; }
    bool labelsCollapsed() const;
    QString currentFolderId() const { return currentFolderId_; }
    QString currentFolderName() const { return currentFolderName_; }
    QString pickerFolderId() const;
    QString footerText() const;
    bool loadingMore() const { return buffer_.loading(); }
    bool loadFailed() const { return bool(buffer_.error()); }
    QString loadFailedAction() const;
    bool backToNewest() const;
    QString messageId() const;
    QString search() const;
    bool singleLayout() const;
    QVariant split() const;
    bool mailWindow() const;
    MailSelection* selection() { return &selection_; }
    bool bulkBusy() const { return bulkBusy_; }
    QString selectionText() const { return QString::number(selection_.count()) + QStringLiteral(" selected"); }
    MailNotice* notice() const;
    bool canArrangeFolders() const;

    // The folders, primary first, for the folder picker.
    Q_INVOKABLE QVariantList pickerFolders() const;
    Q_INVOKABLE QStringList primaryFolderIds() const { return primaryIds_; }
    // The rows the folder picker shows for a query.
    Q_INVOKABLE QVariantList folderPickerRows(const QVariantList& folders, const QStringList& primaryIds,
                                              const QString& query, bool labelsOpen) const;

    // The sidebar's tap: another folder, search and position dropped.
    Q_INVOKABLE void selectFolder(const QString& folderId);
    // The picker's answer: another folder, search kept.
    Q_INVOKABLE void pickFolder(const QString& folderId);
    Q_INVOKABLE void toggleLabels();
    Q_INVOKABLE void toggleLayout();
    Q_INVOKABLE void setSearchText(const QString& text);
    Q_INVOKABLE void refreshList();
    // The footer's button after a failed later page.
    Q_INVOKABLE void footerAction();
    Q_INVOKABLE void showNewest();
    Q_INVOKABLE void refreshMailboxes();
    // Sets or removes the address's message key.
    Q_INVOKABLE void setMessage(const QString& id);
    Q_INVOKABLE void setSplit(const QString& split);
    // Called with the extent of the list below its visible part: loads the next page when it is near.
    Q_INVOKABLE void loadNearBottom(double remaining);

    // The page's select over the loaded ids; modifiers are those the row recorded (or -1: the
    // keyboard's now). Options: additive, checkbox, checked, range.
    Q_INVOKABLE void select(const QString& id, const QVariantMap& options, int modifiers = -1);
    // A tap on a row: answers true when it opens the message, else it changed the selection.
    Q_INVOKABLE bool tap(const QString& id, int modifiers = -1);
    // A row's checkbox set to checked.
    Q_INVOKABLE void check(const QString& id, bool checked, int modifiers = -1);
    // Before the context menu: an unselected row becomes the selection alone.
    Q_INVOKABLE void prepareMenu(const QString& id);
    // Shift with an arrow key: the range from the anchor (or the row left) to the row reached.
    Q_INVOKABLE void extendSelection(const QString& fromId, const QString& toId);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QVariantList bulkActions() const;
    Q_INVOKABLE void runBulk(const QString& key) { bulk(key); }
    Q_INVOKABLE void toggleStar(const QString& id) { star(id); }
    // What the folder manager opens with: the latest reply's folders in display order and layout.
    MailFolderManagerStart folderManagerStart() const;
    Q_INVOKABLE void showNotice(const QString& text);

    QCoro::Task<void> bulk(QString key);
    // Draws the selection and the bulk state (rows' checks, the bar).
    void redraw();
    QCoro::Task<void> star(QString id);

    // A later page of the list address, through the client (outside the query cache).
    QCoro::Task<void> loadMore();
    // Page fetches in flight are kept here for the tests.
    int pageFetches() const { return pageFetches_; }

Q_SIGNALS:
    void changed();
    void foldersChanged();
    void bufferChanged();
    void addressChanged();
    // The list now shows another address: the view scrolls to the top.
    void listAddressChanged();
    // A later page arrived: the view checks again whether it is near the end.
    void pageLoaded();
    // The selection and the bulk state were drawn again (at most every 100 ms during a bulk action).
    void redrawn();

private:
    ProviderScope* scope() const;
    Router* router() const;
    void rebuild();
    void takeReply();
    void updateFolders();
    void pruneSelection();
    void updateAddress(const QList<QPair<QString, std::optional<QString>>>& changes);
    QCoro::Task<void> refreshLoop(std::shared_ptr<CancellationToken> stop);
    QString query(const QString& key) const;

    QPointer<ProviderScope> scope_;
    bool complete_ = false;
    QMetaObject::Connection routerConnection_;
    QMetaObject::Connection sessionConnection_;
    QMetaObject::Connection eventConnection_;
    ProviderSubscription querySub_;
    ProviderSubscription eventSub_;
    QString eventPath_;
    // The cache entry whose reply was taken last (cleared when the entry goes away).
    QPointer<ApiQuery> seededQuery_;
    const void* client_ = nullptr;

    QString sessionStatus_ = QStringLiteral("loadingSession");
    QString sessionText_;
    QString mailBase_;
    std::optional<QString> listAddress_;
    QString listStatus_ = QStringLiteral("loading");
    QString errorText_;
    std::shared_ptr<const Json> reply_;
    MailPageBuffer buffer_;
    MailMessageListModel model_{&buffer_};
    QVariantList primaryFolders_;
    QVariantList labelFolders_;
    Json shown_ = Json::array();
    Json primary_ = Json::array();
    Json labels_ = Json::array();
    QStringList primaryIds_;
    QString currentFolderId_;
    QString currentFolderName_ = QStringLiteral("Inbox");
    std::optional<QString> collapsedLabelsBase_;
    QTimer searchTimer_;
    QString pendingSearch_;
    std::shared_ptr<CancellationToken> stopRefresh_;
    int pageFetches_ = 0;
    MailSelection selection_;
    bool bulkBusy_ = false;
    qint64 loadGeneration_ = 0;
};

} // namespace cr
