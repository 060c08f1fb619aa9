#pragma once

// The live sign-in page's logic: the WhatsApp code, the SMS proof, the browser sign-in and the
// registration of a new account, each ending in finish, which stores the session and goes to the
// page named by "next".

#include "core/api/api_client.h"
#include "core/providers.h"
#include "kit/text_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <functional>
#include <optional>

namespace cr {

class Router;
class SessionController;

class LiveAuthPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY textChanged)
    Q_PROPERTY(QString countryCode READ countryCode WRITE setCountryCode NOTIFY textChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY textChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY textChanged)
    Q_PROPERTY(bool accepted READ accepted WRITE setAccepted NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The titles of the registration documents, and the paragraphs of the one showDocument opened.
    Q_PROPERTY(cr::TextListModel* documentTitles READ documentTitles CONSTANT)
    Q_PROPERTY(cr::TextListModel* shownDocument READ shownDocument CONSTANT)
    // The item that the SMS proof page covers (the sign-in page).
    Q_PROPERTY(QObject* viewItem READ viewItem WRITE setViewItem NOTIFY viewItemChanged)
public:
    static inline const QString invalidPhoneText =
        QStringLiteral("Enter a valid country code and phone number.");
    static inline const QString signInChangedText = QStringLiteral("Sign-in changed. Request a new code.");
    static inline const QString invalidCodeText = QStringLiteral("Enter the six digit code.");
    static inline const QString registrationFailedText = QStringLiteral("Registration could not be started.");
    static inline const QString registrationInputText =
        QStringLiteral("Enter your email and accept the current policies.");
    static inline const QString invalidCallbackText = QStringLiteral("Invalid sign-in callback.");
    static inline const QString resentText = QStringLiteral("Verification code resent.");

    explicit LiveAuthPageState(QObject* parent = nullptr);

    // The scope whose client, session, router and proof functions the page uses; the root scope
    // when none is set.
    void setScope(ProviderScope* scope) { scope_ = scope; }

    QString phone() const { return phone_; }
    void setPhone(const QString& v);
    QString countryCode() const { return countryCode_; }
    void setCountryCode(const QString& v);
    QString code() const { return code_; }
    void setCode(const QString& v);
    QString email() const { return email_; }
    void setEmail(const QString& v);
    bool accepted() const { return accepted_; }
    void setAccepted(bool v);
    QString error() const { return error_.value_or(QString()); }
    bool busy() const { return busy_; }
    std::optional<QString> challengeId() const { return challengeId_; }
    std::optional<QString> registrationToken() const { return registrationToken_; }
    const std::optional<Json>& terms() const { return terms_; }
    QString step() const;
    QString title() const;
    QVariantList documents() const;
    QObject* viewItem() const { return viewItem_; }
    void setViewItem(QObject* item);

    // The address that finish goes to for a "next" value (none counts as empty).
    static QString nextTarget(const QString& next);
    // The paragraphs of a document's reading sheet.
    static QStringList documentParagraphs(const Json& document);
    Q_INVOKABLE QStringList documentText(int index) const;
    TextListModel* documentTitles() { return &documentTitles_; }
    TextListModel* shownDocument() { return &shownDocument_; }
    Q_INVOKABLE void showDocument(int index) { shownDocument_.setTexts(documentText(index)); }
    Q_INVOKABLE QString documentTitle(int index) const;

    // Every control's action goes through run: a second action while one runs is ignored.
    QCoro::Task<void> requestCode(QString channel);
    QCoro::Task<void> verifyCode();
    QCoro::Task<void> resendCode();
    QCoro::Task<void> continueRegistration();
    QCoro::Task<void> createAccount();
    QCoro::Task<void> signInWithBrowser();

    // The same for the page's controls.
    Q_INVOKABLE void send(const QString& channel) { requestCode(channel); }
    Q_INVOKABLE void verify() { verifyCode(); }
    Q_INVOKABLE void resend() { resendCode(); }
    Q_INVOKABLE void loadRegistrationTerms() { continueRegistration(); }
    Q_INVOKABLE void registerAccount() { createAccount(); }
    Q_INVOKABLE void browser() { signInWithBrowser(); }
    // Back to the phone step, keeping the typed phone and country code; not through run.
    Q_INVOKABLE void changeNumber();

Q_SIGNALS:
    void changed();
    void textChanged();
    void viewItemChanged();
    // A short notice ("Verification code resent.").
    void notice(const QString& text);
    // finish went to target.
    void signedIn(const QString& target);

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> sendFlow(QString channel);
    QCoro::Task<void> verifyFlow();
    QCoro::Task<void> resendFlow();
    QCoro::Task<void> acceptVerification(ApiReply reply);
    QCoro::Task<void> termsFlow();
    QCoro::Task<void> registerFlow();
    // What finish needs, taken before a flow's first wait: the page may be gone when the reply comes.
    struct Ending {
        std::shared_ptr<SessionController> session;
        std::shared_ptr<Router> router;
    };
    Ending ending() const;
    static QCoro::Task<void> finish(Ending ending, QPointer<LiveAuthPageState> self, ApiReply reply);
    QCoro::Task<void> browserFlow();
    QCoro::Task<ApiReply> post(QString path, Json body, ApiHeaders headers = {});

    ProviderScope& scope() const;
    std::shared_ptr<ApiClient> client() const;

    QPointer<ProviderScope> scope_;
    QString phone_;
    QString countryCode_ = QStringLiteral("+91");
    QString code_;
    QString email_;
    std::optional<QString> error_;
    std::optional<QString> challengeId_;
    std::optional<QString> registrationToken_;
    bool busy_ = false;
    bool accepted_ = false;
    std::optional<Json> terms_;
    TextListModel documentTitles_;
    TextListModel shownDocument_;
    QPointer<QObject> viewItem_;
};

} // namespace cr
