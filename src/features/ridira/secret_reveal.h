#pragma once
// Credentials shown only after a one-time code sent by WhatsApp, and only for a minute. What is
// revealed lives in this state alone: it is never logged, cached or written anywhere, it is dropped
// when the minute ends, when the application leaves the foreground and when the sheet closes, and
// it reaches the clipboard only when the user presses a line's copy button, and leaves it with the
// credentials (unless the user copied something else since). The lines cannot be selected: a
// selection would put the secret in the primary selection, where it would outlive the minute.
#include "core/clock.h"
#include "core/providers.h"
#include "features/ridira/secret_clipboard.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace cr {

namespace ridira::reveal {

using Json = nlohmann::ordered_json;

inline constexpr std::chrono::milliseconds hideAfter{60000};
inline const QString explanation = QStringLiteral(
    "Verify with the WhatsApp code sent to your registered phone. Credentials are hidden after one minute or "
    "when the app leaves the foreground.");
inline const QString accountChanged = QStringLiteral("Account changed. Reopen credential verification.");
inline const QString channelHeader = QStringLiteral("x-cv-otp-channel");
inline const QString channel = QStringLiteral("whatsapp");

struct Target {
    QString workspace;
    QString resourceId;
    QString kind;
    QString revealPath; // empty: the workspace's reveal endpoint
    QString verifyMethod = QStringLiteral("POST");
    QString challengeKey = QStringLiteral("challengeId");
};

// The path both steps use.
QString revealPath(const Target& target);
// Step 1's body: the kind and resource, or an empty object for a resource's own reveal path.
Json challengeBody(const Target& target);
Json verifyBody(const QString& challengeId, const QString& code);
// One line per entry, in the reply's order: "key: value".
QStringList credentialLines(const Json& credentials);
// Overwrites the texts held in a value before it is dropped.
void wipe(Json& value);

} // namespace ridira::reveal

class SecretRevealState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString workspace READ workspace WRITE setWorkspace NOTIFY configChanged)
    Q_PROPERTY(QString resourceId READ resourceId WRITE setResourceId NOTIFY configChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY configChanged)
    Q_PROPERTY(QString revealPath READ revealPath WRITE setRevealPath NOTIFY configChanged)
    Q_PROPERTY(QString verifyMethod READ verifyMethod WRITE setVerifyMethod NOTIFY configChanged)
    Q_PROPERTY(QString challengeKey READ challengeKey WRITE setChallengeKey NOTIFY configChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool awaitingCode READ awaitingCode NOTIFY changed)
    Q_PROPERTY(bool revealed READ revealed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
public:
    explicit SecretRevealState(QObject* parent = nullptr);
    // For C++ callers and tests: configured and started at once.
    SecretRevealState(ProviderScope* scope, ridira::reveal::Target target, QObject* parent = nullptr);
    ~SecretRevealState() override;
    void classBegin() override;
    void componentComplete() override;

    QString workspace() const { return target_.workspace; }
    void setWorkspace(const QString& v) { target_.workspace = v, Q_EMIT configChanged(); }
    QString resourceId() const { return target_.resourceId; }
    void setResourceId(const QString& v) { target_.resourceId = v, Q_EMIT configChanged(); }
    QString kind() const { return target_.kind; }
    void setKind(const QString& v) { target_.kind = v, Q_EMIT configChanged(); }
    QString revealPath() const { return target_.revealPath; }
    void setRevealPath(const QString& v) { target_.revealPath = v, Q_EMIT configChanged(); }
    QString verifyMethod() const { return target_.verifyMethod; }
    void setVerifyMethod(const QString& v) { target_.verifyMethod = v, Q_EMIT configChanged(); }
    QString challengeKey() const { return target_.challengeKey; }
    void setChallengeKey(const QString& v) { target_.challengeKey = v, Q_EMIT configChanged(); }

    QString code() const { return code_; }
    void setCode(const QString& code);
    bool awaitingCode() const { return challengeId_.has_value() && !revealed(); }
    bool revealed() const { return credentials_.has_value(); }
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    QStringList lines() const;
    std::optional<QString> challengeId() const { return challengeId_; }

    Q_INVOKABLE void submit();
    QCoro::Task<void> run();
    // Puts one line's value on the clipboard: only ever on the user's press.
    Q_INVOKABLE void copy(int index);
    // Any state other than active drops what is shown and a pending challenge.
    void applicationStateChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void configChanged();
    void changed();

private:
    void start();
    void hide();
    void drop();

    QPointer<ProviderScope> scope_;
    ridira::reveal::Target target_;
    QString code_;
    std::optional<QString> challengeId_;
    std::optional<ridira::reveal::Json> credentials_;
    QString error_;
    bool busy_ = false;
    bool started_ = false;
    qint64 originEpoch_ = -1;
    std::unique_ptr<Watchdog> hideTimer_;
    SecretClipboard clipboard_;
};

} // namespace cr
