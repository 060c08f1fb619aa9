#pragma once

// The state behind the signed-in frame: which chrome the window width asks for, which navigation
// item the location selects, and the workspace and mailbox that the address names. The shell keeps
// nothing of its own: it is worked out again from the address, the view-state store and the width.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

#include <optional>

namespace cr {

class ViewStateStore;
class ProviderScope;
class Router;
class SessionController;

namespace shell {
inline constexpr int wideWidth = 600;
bool isWide(qreal width);
// "files", "emails" or "ridira"; "backups" selects no item but the Backups button.
QString railSelection(const QString& path);
// "files", "email", "ridira" or "more".
QString bottomSelection(const QString& path);
// The chip whose target equals the path exactly, or empty.
QString selectedChip(const QString& path);
// The narrow top bar's title for a path.
QString narrowTitle(const QString& path);
// The first character of the profile name, or the product's initial when there is none.
QString avatarLetter(const QString& name);
QString pageKey(const QString& workspace, const QString& path);

enum class WorkspaceStep { Show, Switch, Unknown };
// What the address's workspace key asks of the shell.
WorkspaceStep workspaceStep(const std::optional<QString>& requested, const QStringList& known,
                            const QString& current);
// The mailbox to select, when the address names another mailbox of the workspace.
std::optional<QString> mailboxToSelect(const std::optional<QString>& requested, const QStringList& mailboxes,
                                       const QString& current);
} // namespace shell

class AppShellState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY changed)
    Q_PROPERTY(bool wide READ wide NOTIFY changed)
    Q_PROPERTY(bool liveMode READ liveMode CONSTANT)
    Q_PROPERTY(bool desktopWindow READ desktopWindow CONSTANT)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(bool mailWindow READ mailWindow NOTIFY changed)
    Q_PROPERTY(bool deploy READ deploy NOTIFY changed)
    Q_PROPERTY(QString railSelection READ railSelection NOTIFY changed)
    Q_PROPERTY(QString bottomSelection READ bottomSelection NOTIFY changed)
    Q_PROPERTY(QString selectedChip READ selectedChip NOTIFY changed)
    // "page", "switching" (a workspace switch is under way) or "unknownWorkspace".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY changed)
    Q_PROPERTY(QString narrowTitle READ narrowTitle NOTIFY changed)
    Q_PROPERTY(bool hasMailbox READ hasMailbox NOTIFY changed)
    // [{id, label}] for the workspace picker, in the session's order.
    Q_PROPERTY(QVariantList workspaceOptions READ workspaceOptions NOTIFY changed)
    Q_PROPERTY(QString currentWorkspace READ currentWorkspace NOTIFY changed)
    // The root scope's panel header store, which the shell hands to every sheet.
    Q_PROPERTY(QObject* panelHeaderStore READ panelHeaderStore CONSTANT)
public:
    explicit AppShellState(QObject* parent = nullptr);
    // Made by QML: binds to the scope of its engine.
    void classBegin() override;
    void componentComplete() override {}
    // For tests: the scope to read instead of the app context's.
    AppShellState(ProviderScope* scope, QObject* parent = nullptr);

    qreal width() const { return width_; }
    void setWidth(qreal width);
    bool wide() const { return shell::isWide(width_); }
    bool liveMode() const;
    bool desktopWindow() const;
    QString path() const;
    bool mailWindow() const;
    bool deploy() const { return path().startsWith(QLatin1String("/ridira")); }
    QString railSelection() const { return shell::railSelection(path()); }
    QString bottomSelection() const { return shell::bottomSelection(path()); }
    QString selectedChip() const { return shell::selectedChip(path()); }
    QString status() const;
    QString pageKey() const;
    QString workspaceName() const;
    QString profileName() const;
    QString avatarLetter() const { return shell::avatarLetter(profileName()); }
    QString narrowTitle() const { return shell::narrowTitle(path()); }
    bool hasMailbox() const;
    QVariantList workspaceOptions() const;
    QString currentWorkspace() const;
    QObject* panelHeaderStore() const;

    // Every "goes to" keeps the current workspace key.
    Q_INVOKABLE void go(const QString& path);
    // "Open available workspace": back to the current workspace, sheets closed.
    Q_INVOKABLE void openAvailableWorkspace();
    // A workspace chosen in a picker: activate it, then land on /ridira/apps or /emails.
    Q_INVOKABLE void chooseWorkspace(const QString& id, bool ridira);
    // Flips between light and dark; a failed save shows its message, the new theme stays.
    Q_INVOKABLE void toggleTheme();
    Q_INVOKABLE void logout();
    Q_INVOKABLE QString themeToggleTooltip() const;

Q_SIGNALS:
    void changed();
    // A short message for the user (a failed theme save).
    void notice(const QString& text);

private:
    void bind();
    void reconcile();
    QStringList knownWorkspaces() const;
    QStringList currentMailboxes() const;
    QString currentMailbox() const;

    QPointer<ProviderScope> scope_;
    QPointer<Router> router_;
    QPointer<ViewStateStore> viewState_;
    QPointer<SessionController> session_;
    qreal width_ = 1280;
    QString switchingTo_;
    bool reconcileQueued_ = false;
};

} // namespace cr
