#pragma once
// The application wizard's state: the form's texts, the server's options and analysis, the chosen
// source with its environment rows, the deployment stages, the review mark, the checks and the one
// request that creates the application. ApplicationWizard.qml shows it, one step at a time.
//
// The create request has no idempotency key: busy is what keeps a second press from sending a
// second request, so every action goes through run(), which refuses while one is under way.
#include "core/api/api_client.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace cr {

namespace wizardtext {
inline const QString accountChanged = QStringLiteral("The active account changed. Reopen this form.");
inline const QString badRepository = QStringLiteral("Enter a HTTPS GitHub repository and branch.");
inline const QString manualRefused =
    QStringLiteral("Select an active runtime, explain the override, and accept its risk.");
inline const QString notReviewed = QStringLiteral("Review the source, environment and stages first.");
inline const QString repositoryChanged = QStringLiteral("Repository settings changed. Analyze the source again.");
inline const QString nameAndRuntime = QStringLiteral("Enter an application name and select a runtime.");
inline const QString manualChanged =
    QStringLiteral("Manual configuration changed. Analyze it again before deployment.");
inline const QString badPort = QStringLiteral("Enter a port from 1 to 65535.");
inline const QString noSource = QStringLiteral("Analyze and select a deployable source first.");
inline const QString analysisErrors = QStringLiteral("Resolve the repository analysis errors before deploying.");
inline const QString requiredEnvironment = QStringLiteral("Fill all required environment values.");
inline const QString stageCount = QStringLiteral("Select between one and four deployment stages.");
inline const QString overrideReason =
    QStringLiteral("Explain configuration overrides in at least ten characters.");
inline const QString queued = QStringLiteral("Application queued for deployment.");
} // namespace wizardtext

class ApplicationWizardState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString applicationsPath READ applicationsPath WRITE setApplicationsPath NOTIFY changed)
    // Bumped on every change; the view's bindings read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool reviewed READ reviewed WRITE setReviewed NOTIFY changed)
    Q_PROPERTY(bool riskAccepted READ riskAccepted WRITE setRiskAccepted NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString githubConnectionId READ githubConnectionId NOTIFY changed)
    Q_PROPERTY(QString deploymentMethod READ deploymentMethod WRITE setDeploymentMethod NOTIFY changed)
    Q_PROPERTY(bool hasConnections READ hasConnections NOTIFY changed)
    Q_PROPERTY(bool hasAnalysis READ hasAnalysis NOTIFY changed)
    Q_PROPERTY(bool manualBlock READ manualBlock NOTIFY changed)
    Q_PROPERTY(int candidateCount READ candidateCount NOTIFY changed)
    Q_PROPERTY(int environmentCount READ environmentCount NOTIFY changed)
    // While the error line says that required environment values are empty: their keys, in order.
    Q_PROPERTY(QStringList missingEnvironment READ missingEnvironment NOTIFY changed)
    Q_PROPERTY(int stageCount READ stageCount NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;

    struct StageRecord {
        bool enabled = false;
        QString branch;
        bool autoDeploy = false;
        bool branchEdited = false;
        std::optional<Json> configuration;
    };
    struct EnvironmentRow {
        Json record; // the key record as the server sent it (or as added by hand)
        QString value;
        bool ack = false;
    };

    // The twelve keys of the form, in order.
    static const QStringList& keys();

    explicit ApplicationWizardState(QObject* parent = nullptr);
    // For C++ callers: starts loading at once.
    ApplicationWizardState(ProviderScope* scope, QString applicationsPath, QObject* parent = nullptr);
    ~ApplicationWizardState() override;
    void classBegin() override {}
    void componentComplete() override;

    QString applicationsPath() const { return applicationsPath_; }
    void setApplicationsPath(const QString& path);
    int revision() const { return revision_; }
    bool busy() const { return busy_; }
    bool reviewed() const { return reviewed_; }
    void setReviewed(bool reviewed);
    bool riskAccepted() const { return riskAccepted_; }
    void setRiskAccepted(bool accepted);
    QString error() const { return error_; }
    QString githubConnectionId() const { return githubConnectionId_; }
    QString deploymentMethod() const { return deploymentMethod_; }
    void setDeploymentMethod(const QString& method);
    bool hasConnections() const { return !connections_.empty(); }
    bool hasAnalysis() const { return !analysis_.empty(); }
    bool manualBlock() const;

    // The text of a key as typed, and its trimmed value.
    Q_INVOKABLE QString text(const QString& key) const { return texts_.value(key); }
    QString value(const QString& key) const { return texts_.value(key).trimmed(); }
    // A text field's edit: clears the review mark.
    Q_INVOKABLE void setText(const QString& key, const QString& text);

    // Actions through the runner.
    Q_INVOKABLE void analyze() { analyzeAsync(false); }
    Q_INVOKABLE void analyzeManual();
    Q_INVOKABLE void create() { createAsync(); }
    QCoro::Task<void> analyzeAsync(bool manual);
    QCoro::Task<void> createAsync();
    // The create body, or an ApiFailure (status 0) with the first check that fails.
    Json buildRequest() const;

    // The analysis's candidates as {title, subtitle}; choose takes one as the source.
    Q_INVOKABLE QVariantList candidateRows() const;
    int candidateCount() const { return int(candidateRows().size()); }
    Q_INVOKABLE QVariantMap candidateRow(int index) const { return candidateRows().value(index).toMap(); }
    Q_INVOKABLE void choose(int index);
    void chooseCandidate(const Json& candidate);
    // {classification, evidence} of the analysis, for the record view.
    Q_INVOKABLE QJSValue classificationView() const;
    // The review as a record-view node (see kit/record_details.h), every key labelled.
    Q_INVOKABLE QVariantMap reviewNode() const;
    Json reviewData() const;

    // Picker options ({id, label}); compatible: the source's runtimes, else every active one.
    Q_INVOKABLE QVariantList runtimeOptions(bool compatible) const;
    Q_INVOKABLE void pickRuntime(const QString& code);
    Q_INVOKABLE QVariantList connectionOptions() const;
    Q_INVOKABLE void pickConnection(const QString& id);

    // The environment rows as {key, label, secret, build, ack, value}.
    Q_INVOKABLE QVariantList environmentRows() const;
    int environmentCount() const { return int(environment_.size()); }
    Q_INVOKABLE QVariantMap environmentRow(int index) const { return environmentRows().value(index).toMap(); }
    QStringList missingEnvironment() const;
    Q_INVOKABLE void setEnvironmentValue(int index, const QString& value);
    Q_INVOKABLE void setEnvironmentAck(int index, bool ack);
    // A name from the addition dialog; false when refused (bad pattern or already present).
    Q_INVOKABLE bool addVariable(const QString& name);

    // The stage definitions of the options as {id, name, exists, enabled, branch, auto}.
    Q_INVOKABLE QVariantList stageRows() const;
    int stageCount() const { return int(stageRows().size()); }
    Q_INVOKABLE QVariantMap stageRow(int index) const { return stageRows().value(index).toMap(); }
    Q_INVOKABLE void setStageEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void setStageBranch(const QString& id, const QString& branch);
    Q_INVOKABLE void setStageAuto(const QString& id, bool on);
    // What the stage form starts from, and what it saved.
    Q_INVOKABLE QJSValue stageConfiguration(const QString& id) const;
    Json stageConfigurationJson(const QString& id) const;
    Q_INVOKABLE void setStageConfiguration(const QString& id, const QJSValue& configuration);
    void setStageConfigurationJson(const QString& id, Json configuration);
    Q_INVOKABLE QJSValue options() const;
    // The stage form is kept in the address under its stage's link; after a reload the wizard
    // restores it for an enabled stage once the options are in.
    static inline const QString stageLinkPrefix = QStringLiteral("stage-configuration-");
    static QString stageLinkId(const QString& id);
    Q_INVOKABLE QStringList stageFormLinks(const QString& location) const;
    // The enabled stage row whose form the link names, or an empty map.
    Q_INVOKABLE QVariantMap stageRowForLink(const QString& linkId) const;
    Q_INVOKABLE void dropStageRestore(QObject* context, const QString& linkId);
    const Json& optionsJson() const { return options_; }

    const std::vector<std::pair<QString, StageRecord>>& stages() const { return stages_; }
    const std::vector<EnvironmentRow>& environment() const { return environment_; }
    const Json& analysis() const { return analysis_; }
    const Json& source() const { return source_; }
    std::optional<Json> manualOverride() const { return manualOverride_; }
    // Whether the first loading has ended.
    bool loaded() const { return loaded_; }

Q_SIGNALS:
    void changed();
    // The address's createStep is to become step.
    void stepRequested(const QString& step);
    // The application was created: the sheet closes with the reply's data.
    void created(const QJSValue& data);
    void createdData(const Json& data);

private:
    using Action = std::function<QCoro::Task<void>(QPointer<ApplicationWizardState>)>;
    static QCoro::Task<void> run(QPointer<ApplicationWizardState> self, Action action);
    static QCoro::Task<void> load(QPointer<ApplicationWizardState> self);
    static QCoro::Task<void> analysis(QPointer<ApplicationWizardState> self, bool manual);
    static QCoro::Task<void> creation(QPointer<ApplicationWizardState> self);
    void start();
    void guard() const;
    void bump();
    std::vector<Json> compatibleRuntimes(const Json& candidate) const;
    // The detected configuration of the source: (key, detected text) in the fixed order.
    std::vector<std::pair<QString, QString>> detected() const;
    Json overrides() const;
    StageRecord* stage(const QString& id);
    Json environmentEntries() const;

    QPointer<ProviderScope> scope_;
    QString applicationsPath_;
    QHash<QString, QString> texts_;
    std::vector<EnvironmentRow> environment_;
    std::vector<std::pair<QString, StageRecord>> stages_;
    Json options_ = Json::object();
    Json analysis_ = Json::object();
    Json source_ = Json::object();
    std::vector<Json> connections_;
    QString githubConnectionId_;
    QString deploymentMethod_ = QStringLiteral("branch_based");
    QString analyzedRepository_;
    QString analyzedBranch_;
    QString analyzedConnectionId_;
    bool busy_ = true;
    bool reviewed_ = false;
    std::optional<Json> manualOverride_;
    bool riskAccepted_ = false;
    QString error_;
    qint64 epoch_ = 0;
    bool started_ = false;
    bool loaded_ = false;
    int revision_ = 0;
};

} // namespace cr
