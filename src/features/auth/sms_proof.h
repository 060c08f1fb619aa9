#pragma once

// The in-app SMS proof: the service's phone-proof page in an embedded web view on a full-screen
// page of its own. The page gets the challenge with a fresh nonce and handler name and answers
// once, through the named handler, with an identity token.

#include "core/api/http_transport.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

namespace cr {

class SmsVerificationState;

// The script-to-native handler: the web channel publishes it under the proof's handler name.
class SmsHandlerBridge : public QObject {
    Q_OBJECT
public:
    explicit SmsHandlerBridge(SmsVerificationState* proof);
    // The page's call with its argument list; true when the answer was accepted.
    Q_INVOKABLE bool answer(const QVariant& arguments);

private:
    SmsVerificationState* proof_;
};

class SmsVerificationState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the SMS proof.")
    Q_PROPERTY(QString serverOrigin READ serverOrigin CONSTANT)
    Q_PROPERTY(QString nonce READ nonce CONSTANT)
    Q_PROPERTY(QString handler READ handler CONSTANT)
    Q_PROPERTY(QString theme READ theme CONSTANT)
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT)
    Q_PROPERTY(QObject* bridge READ bridge CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool done READ done NOTIFY changed)
    // The web view's current address, bound by the page.
    Q_PROPERTY(QUrl currentUrl READ currentUrl WRITE setCurrentUrl NOTIFY currentUrlChanged)
public:
    static inline const QString loadFailedText =
        QStringLiteral("Unable to load SMS verification. Check your connection and try again.");
    static inline const QString httpErrorText =
        QStringLiteral("SMS verification is unavailable on this server. Close and try again.");
    static inline const QString redirectedText =
        QStringLiteral("The verification page redirected unexpectedly. Close and try again.");
    static inline const QString cancelledText = QStringLiteral("SMS verification cancelled.");

    // Makes the nonce and the handler name afresh; theme is "light" or "dark".
    SmsVerificationState(QString serverOrigin, Json challenge, QString theme, QObject* parent = nullptr);

    static bool trusted(const QUrl& url, const QString& serverOrigin);
    // A token of 100 to 16,384 characters in exactly three "."-separated parts.
    static bool wellFormedToken(const QString& token);

    QString serverOrigin() const { return serverOrigin_; }
    QString nonce() const { return nonce_; }
    QString handler() const { return handler_; }
    QString theme() const { return theme_; }
    QUrl pageUrl() const;
    QObject* bridge() const { return bridge_; }
    bool loading() const { return loading_; }
    QString error() const { return error_.value_or(QString()); }
    bool done() const { return done_; }
    QUrl currentUrl() const { return currentUrl_; }
    void setCurrentUrl(const QUrl& url);
    // challenge, handler, nonce, theme, in this order.
    const Json& payload() const { return payload_; }

    Q_INVOKABLE bool isTrusted(const QUrl& url) const { return trusted(url, serverOrigin_); }
    // Main-frame navigations go only to trusted addresses; sub-frames are free.
    Q_INVOKABLE bool allowNavigation(const QUrl& url, bool mainFrame) const;
    // The web channel's client and the named-handler call, run before the injection.
    Q_INVOKABLE QString bridgeScript() const;
    Q_INVOKABLE QString injectionScript() const;

    // Web view events. loadFinished answers whether the injection should run.
    Q_INVOKABLE bool loadFinished(const QUrl& url);
    Q_INVOKABLE void injected();
    Q_INVOKABLE void loadFailed(bool httpError);
    Q_INVOKABLE void windowRefused() { ++refusedWindows_; }
    int refusedWindows() const { return refusedWindows_; }

    // The page's answer: accepted at most once, and only from a trusted address.
    bool handle(const QVariant& arguments);
    bool judge(const QVariant& arguments);
    // Back, the system back action: closes without a result.
    Q_INVOKABLE void close();
    // The page is gone (its view was destroyed): nothing may change any more.
    void detach() { shown_ = false; }

Q_SIGNALS:
    void changed();
    void currentUrlChanged();
    // An answer of the page was judged.
    void answered(bool accepted);
    // The proof page closes: with the token, or with none.
    void finished(const QString& token);

private:
    void finish(const QString& token);

    QString serverOrigin_;
    QString nonce_;
    QString handler_;
    QString theme_;
    Json payload_;
    SmsHandlerBridge* bridge_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool done_ = false;
    bool shown_ = true;
    QUrl currentUrl_;
    int refusedWindows_ = 0;
};

// Opens the proof page over the window of context and returns the token, or fails with
// ApiFailure("SMS verification cancelled.", 0) when the page closes without one.
QCoro::Task<QString> showInAppSms(QObject* context, QString serverOrigin, Json challenge);

using SmsProofFn =
    std::function<QCoro::Task<QString>(QObject* context, QString serverOrigin, Json challenge)>;
inline const Provider<SmsProofFn> smsProofProvider{
    QStringLiteral("smsProof"), [](ProviderRef&) { return std::make_shared<SmsProofFn>(&showInAppSms); }};

} // namespace cr
