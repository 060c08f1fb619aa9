#pragma once

// The live account pages: the frame (title, subtitle, which view a page name shows and the identity
// of that view), the profile, settings, devices, notifications and connections pages, the e-mail
// change proof, the profile photo pick and the closed-app backup switch.

#include "core/api/api_client.h"
#include "core/backup/desktop_backups.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

#include <optional>

namespace cr {

class FileSelector;

namespace account {

// "Your devices" for sessions; else the page with its first letter in upper case, made readable.
QString pageTitle(const QString& page);
// The four pages with a subtitle; empty for the others.
QString pageSubtitle(const QString& page);
// The view of a page: the page name itself when the account area has it, else "unavailable".
QString pageContent(const QString& page);
// The identity of a page's view: the store, cart and invoices views are made afresh for every
// session generation and workspace; the others are the page name.
QString pageViewKey(const QString& page, qint64 generation, const QString& workspace);

// Whether an id may stand as one segment of an API path: not empty, "." or "..", and without a
// separator.
bool sendableId(const QString& id);
// "/api/v1/auth/sessions/<id>" with the id as one encoded segment; none for an id that names no
// session of its own.
std::optional<QString> idPath(const QString& prefix, const QString& id, const QString& suffix = {});

namespace text {
inline const QString photoTooLarge = QStringLiteral("Use a profile photo smaller than 3 MB.");
inline const QString photoType = QStringLiteral("Use a JPEG, PNG or WebP photo.");
inline const QString unavailable = QStringLiteral("This page is not available for your account.");
inline const QString noPicker = QStringLiteral("File picking is not available on this system.");
} // namespace text

inline constexpr qint64 photoLimit = 3000000;

// The upload body of a picked photo: {fileName, contentType, contentBase64}. The size is checked
// before the type; both refusals are ApiFailure with status 0. fileName is the file's own name,
// never the folders above it.
Json photoBody(const QString& path);
// Opens the open-file dialog; none when cancelled.
QCoro::Task<std::optional<Json>> pickPhoto(QPointer<FileSelector> selector);

} // namespace account

// The closed-app switch that the settings page drives; tests give it a machine of their own.
inline const Provider<DesktopBackups::Machine> desktopBackupsMachineProvider{
    QStringLiteral("desktopBackupsMachine"),
    [](ProviderRef&) { return std::make_shared<DesktopBackups::Machine>(DesktopBackups::machine()); }};

class AccountPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY pageChanged)
    Q_PROPERTY(QString content READ content NOTIFY pageChanged)
    Q_PROPERTY(QString viewKey READ viewKey NOTIFY viewChanged)
    // {key, content}: changes only when the identity of the page's view does.
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY sessionChanged)
    // The view-state store's theme: "system", "light" or "dark".
    Q_PROPERTY(QString theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    explicit AccountPageState(QObject* parent = nullptr) : QObject(parent) {}
    AccountPageState(ProviderScope* scope, QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    QString page() const { return page_; }
    void setPage(const QString& page);
    QString title() const { return account::pageTitle(page_); }
    QString subtitle() const { return account::pageSubtitle(page_); }
    QString content() const { return account::pageContent(page_); }
    QString viewKey() const;
    QVariantMap view() const;
    QString displayName() const;
    QString theme() const;
    bool busy() const { return busy_; }

    // Paths with an id from a reply; empty when the id is refused (see refuseId).
    Q_INVOKABLE QString sessionPath(const QJSValue& id) const;
    Q_INVOKABLE QString notificationReadPath(const QJSValue& id) const;
    Q_INVOKABLE void refuseId();
    // The challenge of an e-mail change reply; empty when the reply has none.
    Q_INVOKABLE QString challengeOf(const QJSValue& data) const;
    Q_INVOKABLE void challengeMissing();
    // [{id, label, title, subtitle}], [{id, title, subtitle}] and [{provider, title, subtitle}].
    Q_INVOKABLE QVariantList deviceRows(const QJSValue& data) const;
    Q_INVOKABLE QVariantList notificationRows(const QJSValue& data) const;
    Q_INVOKABLE QVariantList connectionRows(const QJSValue& data) const;

    // Each runs once at a time (busy meanwhile) and shows its failure while the page is there.
    Q_INVOKABLE void reloadIdentity();
    Q_INVOKABLE void uploadPhoto();
    Q_INVOKABLE void signOut();
    // Takes the theme at once, then saves it; a failed save keeps the local choice.
    Q_INVOKABLE void chooseTheme(const QString& name);

    QCoro::Task<void> uploadingPhoto();
    QCoro::Task<void> signingOut();
    QCoro::Task<void> savingTheme(QString name);

Q_SIGNALS:
    void pageChanged();
    void sessionChanged();
    void viewChanged();
    void themeChanged();
    void busyChanged();

private:
    void setBusy(bool busy);
    void show(const QString& message);
    void followView();

    QPointer<ProviderScope> scope_;
    QString page_;
    QString shownKey_;
    bool busy_ = false;
};

// The code sheet of an e-mail change: the service judges the code; a wrong one can be corrected and
// sent again against the same challenge.
class EmailProofState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString challengeId READ challengeId WRITE setChallengeId NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    explicit EmailProofState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    QString challengeId() const { return challengeId_; }
    void setChallengeId(const QString& id);
    QString code() const { return code_; }
    void setCode(const QString& code);
    QString errorText() const { return error_; }
    bool busy() const { return busy_; }

    Q_INVOKABLE void verify();
    QCoro::Task<void> verifying();

Q_SIGNALS:
    void changed();
    // The code was accepted: the sheet closes.
    void verified();

private:
    QPointer<ProviderScope> scope_;
    QString challengeId_;
    QString code_;
    QString error_;
    bool busy_ = false;
};

// The closed-app backup switch: reads the stored switch once when made; a change keeps the old
// position when it fails and shows why.
class DesktopBackupSettingState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit DesktopBackupSettingState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override;

    bool enabled() const { return enabled_; }
    bool loading() const { return loading_; }
    QString errorText() const { return error_; }

    // Ignored while loading or when on is the shown value.
    Q_INVOKABLE void change(bool on);
    QCoro::Task<void> reading();
    QCoro::Task<void> changing(bool on);

Q_SIGNALS:
    void changed();

private:
    DesktopBackups backups() const;

    QPointer<ProviderScope> scope_;
    bool enabled_ = false;
    bool loading_ = true;
    QString error_;
};

} // namespace cr
