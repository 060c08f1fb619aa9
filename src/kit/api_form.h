#pragma once

// Server-driven forms and actions: a page describes the inputs of one request; the form checks them,
// builds the body, sends it through the API client and refreshes every cached query.

#include "core/api/api_client.h"
#include "core/providers.h"
#include "kit/form_inputs.h"
#include "kit/json_handle.h"
#include "kit/sheet_state_life.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>

#include <functional>
#include <optional>

namespace cr {

struct ApiFormConfig {
    QString path;
    QString method = QStringLiteral("POST");
    QList<InputSpec> fields;
    Json defaults = Json::object();
    bool impact = false;
    // A non-null result is sent in place of the body.
    std::function<std::optional<Json>(const Json&)> bodyTransform;
    // The reply reaches QML as one JsonHandle instead of script objects (large results that a C++
    // model reads).
    bool replyHandle = false;
    // A line above the inputs (what a form without fields will do).
    QString message;
};

// The state of one open form panel. It reads the client's session generation once, when the panel
// first builds; a later sign-in or sign-out makes every confirm fail until the form is reopened.
class ApiFormState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY configChanged)
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY configChanged)
    Q_PROPERTY(QJSValue fields READ fieldsJs WRITE setFieldsJs NOTIFY configChanged)
    Q_PROPERTY(QJSValue defaults READ defaultsJs WRITE setDefaultsJs NOTIFY configChanged)
    Q_PROPERTY(bool impact READ impact WRITE setImpact NOTIFY configChanged)
    Q_PROPERTY(QJSValue bodyTransform READ bodyTransformJs WRITE setBodyTransformJs NOTIFY configChanged)
    Q_PROPERTY(int fieldCount READ fieldCount NOTIFY configChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(bool impactAccepted READ impactAccepted WRITE setImpactAccepted NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // Bumped whenever a text, a message or the revealed set changes; bindings depend on it.
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
public:
    explicit ApiFormState(QObject* parent = nullptr);
    // For C++ callers and tests: configured and opened at once.
    ApiFormState(ProviderScope* scope, ApiFormConfig config, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    const ApiFormConfig& config() const { return config_; }
    QString path() const { return config_.path; }
    void setPath(const QString& path);
    QString method() const { return config_.method; }
    void setMethod(const QString& method);
    QJSValue fieldsJs() const { return fieldsJs_; }
    void setFieldsJs(const QJSValue& value);
    QJSValue defaultsJs() const { return defaultsJs_; }
    void setDefaultsJs(const QJSValue& value);
    bool impact() const { return config_.impact; }
    void setImpact(bool impact);
    QJSValue bodyTransformJs() const { return bodyTransformJs_; }
    void setBodyTransformJs(const QJSValue& value);
    int fieldCount() const { return int(config_.fields.size()); }

    bool saving() const { return saving_; }
    bool impactAccepted() const { return impactAccepted_; }
    void setImpactAccepted(bool accepted);
    QString errorText() const { return errorText_; }
    int revision() const { return revision_; }
    qint64 originEpoch() const { return originEpoch_; }

    // Per input, by index in fields (inputs that share a key share one text).
    Q_INVOKABLE QString key(int index) const;
    Q_INVOKABLE QString label(int index) const;
    // "switch", "choice" or "text".
    Q_INVOKABLE QString kind(int index) const;
    Q_INVOKABLE bool number(int index) const;
    Q_INVOKABLE bool secret(int index) const;
    Q_INVOKABLE bool readOnly(int index) const;
    Q_INVOKABLE bool multiline(int index) const;
    Q_INVOKABLE bool fullWidth(int index) const;
    // [{key, label}] of a choice, in the order offered.
    Q_INVOKABLE QVariantList options(int index) const;
    Q_INVOKABLE QString choiceText(int index) const;
    Q_INVOKABLE QString text(const QString& key) const { return texts_.value(key); }
    Q_INVOKABLE void setText(const QString& key, const QString& text);
    Q_INVOKABLE QString message(const QString& key) const { return messages_.value(key); }
    Q_INVOKABLE bool revealed(const QString& key) const { return revealed_.contains(key); }
    Q_INVOKABLE void toggleRevealed(const QString& key);
    // A panel item shows this state; see SheetStateLife.
    Q_INVOKABLE void attach(QObject* item) { life_.attach(item); }
    void release() { life_.release(); }

    // Confirm. Finishes with saved() on success.
    Q_INVOKABLE void confirm();
    QCoro::Task<void> submit();

    // The texts of the inputs by key.
    const QHash<QString, QString>& texts() const { return texts_; }
    // The data of the saved reply, shared rather than copied (none before a save).
    const JsonHandle& reply() const { return reply_; }

Q_SIGNALS:
    void configChanged();
    void stateChanged();
    // The panel closes with the reply's data (null when the reply had none).
    void saved(const QJSValue& data);
    void savedData(const Json& data);

private:
    void open();
    void resetTexts();
    void setSaving(bool saving);
    void setErrorText(const QString& text);
    void bump();

    QPointer<ProviderScope> scope_;
    ApiFormConfig config_;
    QJSValue fieldsJs_;
    QJSValue defaultsJs_;
    QJSValue bodyTransformJs_;
    QHash<QString, QString> texts_;
    QHash<QString, QString> messages_;
    QSet<QString> revealed_;
    bool opened_ = false;
    bool saving_ = false;
    bool impactAccepted_ = false;
    QString errorText_;
    qint64 originEpoch_ = -1;
    int revision_ = 0;
    JsonHandle reply_;
    SheetStateLife life_{this};
};

// Shows a form panel and completes with its result once it closes: the reply's data, or none when
// the user dismissed it. The sheets layer provides it; tests hand in their own.
struct ApiFormSheetRequest {
    QString title;
    QString linkId;
    QString width = QStringLiteral("lg");
    QStringList allowedParentDrawers = {QStringLiteral("live-resource")};
    ApiFormConfig config;
};
using ApiFormSheet = std::function<QCoro::Task<std::optional<Json>>(ApiFormSheetRequest)>;

// apiForm: opens the panel, waits for it to close, invalidates every cached query (saved or not) and
// hands a non-null result to onSaved.
QCoro::Task<void> apiForm(ProviderScope& scope, ApiFormSheet sheet, QString title, ApiFormConfig config,
                          std::function<void(const Json&)> onSaved = {});

// One request without a form: on success every cached query is invalidated and "Action accepted."
// shown; a failure shows its fixed text. Nothing is shown once stillShown says the view has gone. No
// guard of its own: see ApiActionRunner.
QCoro::Task<void> apiAction(ProviderScope& scope, QString path, Json body,
                            QString method = QStringLiteral("POST"), std::function<bool()> stillShown = {});

// The page's action control: runs apiAction at most once at a time and is busy meanwhile, so a second
// press while one runs is ignored.
class ApiActionRunner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    explicit ApiActionRunner(QObject* parent = nullptr);
    ApiActionRunner(ProviderScope* scope, QObject* parent = nullptr);

    bool busy() const { return busy_; }
    // False when ignored because one runs.
    Q_INVOKABLE bool run(const QString& path, const QJSValue& body,
                         const QString& method = QStringLiteral("POST"));
    bool runJson(const QString& path, const Json& body, const QString& method = QStringLiteral("POST"));

Q_SIGNALS:
    void busyChanged();
    void finished();

private:
    static QCoro::Task<void> runAction(QPointer<ApiActionRunner> self, QPointer<ProviderScope> scope,
                                       QString path, Json body, QString method);

    QPointer<ProviderScope> scope_;
    bool busy_ = false;
};

} // namespace cr
