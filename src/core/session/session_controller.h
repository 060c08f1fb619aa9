#pragma once

// Turns the stored or fresh sign-in into the session the screens use: profile, workspaces, the
// current workspace and its mailboxes. Remembers the last workspace and mailbox per user and mirrors
// the account into the view-state store.

#include "core/api/api_client.h"
#include "core/preferences.h"
#include "core/providers.h"
#include "core/session/live_session.h"
#include "core/view_state/theme_choice.h"
#include "core/view_state/view_state_store.h"

#include <QObject>
#include <QPointer>

namespace cr {

class SessionController : public QObject {
    Q_OBJECT
public:
    SessionController(ProviderScope& scope, std::shared_ptr<ApiClient> client, ViewStateStore& viewState,
                      Preferences& preferences, QObject* parent = nullptr);

    const LiveSession& state() const { return state_; }
    qint64 generation() const { return generation_; }

    // Start-up: restores a stored session, renews it and loads the identity. Runs once; a later call
    // waits for that run to end. Failures end as the state's error.
    QCoro::Task<void> initialize();
    // The end of every sign-in flow.
    QCoro::Task<void> accept(ApiReply reply);
    // Profile and workspaces, then the chosen workspace. A failure ends loading, is kept as the
    // state's error and reaches the caller.
    QCoro::Task<void> loadIdentity();
    QCoro::Task<void> activate(QString publicId);
    void selectMailbox(const QString& id);
    QCoro::Task<void> logout(bool remote = true);
    QCoro::Task<void> setTheme(ThemeChoice theme);

    static QString workspaceKey(const QString& userId);
    static QString mailboxKey(const QString& userId, const QString& workspace);

Q_SIGNALS:
    void changed();
    void initializeFinished();

private:
    void setState(LiveSession next);
    QString userId() const;

    QPointer<ProviderScope> scope_;
    std::shared_ptr<ApiClient> client_;
    QPointer<ViewStateStore> viewState_;
    Preferences& preferences_;
    LiveSession state_ = LiveSession::initial();
    qint64 generation_ = 0;
    bool initialized_ = false;
    bool initializing_ = false;
};

// Kept alive for the scope; installs the sign-out after a refused refresh on the client.
extern const Provider<SessionController> sessionProvider;

} // namespace cr
