#pragma once

// Imports from another hosting provider. The service does all of the import work; the client shapes
// the bodies of the import forms (connection, review edits, mailbox migrations, routing steps), names
// the plan's paths with every id as one checked segment, and reloads what it shows whenever the
// plan's event stream says something happened.

#include "core/api/api_client.h"
#include "core/providers.h"
#include "kit/form_inputs.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

#include <optional>

namespace cr {

class EventStream;

namespace importtext {
inline const QString chooseWorkspace = QStringLiteral("Choose a workspace.");
inline const QString noPlans = QStringLiteral("No import plans yet.");
inline const QString folderLineForm = QStringLiteral("Use Source folder = Target folder, one mapping per line.");
inline const QString folderSourcesUnique = QStringLiteral("Source folders must be nonempty and unique.");
inline const QString folderTargetsDistinct = QStringLiteral("Each source folder needs a distinct target folder.");
inline const QString routingImpact = QStringLiteral("Review and accept the routing impact.");
} // namespace importtext

// The review document's sections, in the order the chips show them.
inline const QStringList importSections = {QStringLiteral("projects"), QStringLiteral("databases"),
                                           QStringLiteral("storage"),  QStringLiteral("domains"),
                                           QStringLiteral("jobs"),     QStringLiteral("mail"),
                                           QStringLiteral("cutover")};
// The most folder pairs one mailbox migration may carry.
inline constexpr int maxFolderMappings = 2000;

// "/api/v1/workspaces/<workspace>/imports". Throws ApiFailure "Invalid API path." (status 0) for a
// workspace that cannot be one segment.
QString importsPath(const QString& workspace);
// <imports>/plans/<plan id>, the id as one checked segment; throws as importsPath does.
QString importPlanPath(const QString& workspace, const QString& planId);

// The section that the address names, "projects" for none or an unknown one.
QString importSection(const std::optional<QString>& addressValue);

// The connection form's body as sent: the three SSH secrets move into `ssh` {password, privateKey,
// passphrase}, each only when non-empty, and `ssh` only when one is.
Json importConnectionBody(const Json& formBody);

// Source folder to target folder, in the order given: the main pair first, then one pair per line
// of folderMappings. Throws ApiFailure (status 0) with the form's text for a malformed line, a blank
// or repeated source, a shared target or too many pairs.
Json migrationFolderMap(const Json& values);
// The mailbox migration body: {action "create", expectedRevision, sourceRowId, targetMailboxId,
// source {host, port, username, password}, folderMap}; throws as migrationFolderMap does.
Json mailboxMigrationBody(const Json& formBody);

// A routing step's body {action, expectedRevision, hostname}. Every step but "verify_cutover" needs
// routingAccepted true, else ApiFailure "Review and accept the routing impact." (status 0).
Json routingStepBody(const Json& formBody);

// The inputs of "Edit mapping" for one row: its plain entries in order (not id or projectId, not
// objects, not lists holding an object), none required, typed by the value.
QList<InputSpec> rowEditInputs(const Json& row);
// "Edit import <section> <title>", the title being the row's name, hostname, address or id.
QString rowEditTitle(const QString& section, const Json& row);
// The label that keeps a row's edit in the address: "import-edit-<section>-<row id>".
QString rowEditLabel(const QString& section, const Json& row);

// PATCH bodies of the review: {action "update", expectedRevision, document}, the document being the
// one the form was opened on with one section replaced.
Json rowUpdateBody(const Json& document, const QString& section, const Json& row, const Json& values,
                   const Json& revision);
// index none appends a new record to the domain row's records; an index replaces that record
// wholly by the form's values.
Json dnsRecordUpdateBody(const Json& document, const Json& domainRow, std::optional<int> index,
                         const Json& values, const Json& revision);

// The QML side: the session's workspace, the plan paths, and the body builders of the forms. A body
// builder that refuses throws a JavaScript Error carrying the failure's status, so the form shows it.
class ImportWorkflows : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString workspace READ workspace NOTIFY sessionChanged)
    Q_PROPERTY(QString importsPath READ importsPathJs NOTIFY sessionChanged)
    Q_PROPERTY(QStringList sections READ sections CONSTANT)
public:
    explicit ImportWorkflows(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    QString workspace() const;
    // Empty without a usable workspace.
    QString importsPathJs() const;
    QStringList sections() const { return importSections; }

    // The plan's path, or empty when the id cannot name a plan.
    Q_INVOKABLE QString planPath(const QString& planId) const;
    Q_INVOKABLE QString section(const QVariant& addressValue) const;
    Q_INVOKABLE QString readable(const QString& key) const;
    // The section's rows: a list's object elements, or the one cutover object.
    Q_INVOKABLE QJSValue rows(const QJSValue& document, const QString& section) const;
    // The rows of a reply as the kit's records finds them.
    Q_INVOKABLE QJSValue records(const QJSValue& data) const;
    Q_INVOKABLE QJSValue connectionBody(const QJSValue& formBody) const;
    Q_INVOKABLE QJSValue migrationBody(const QJSValue& formBody) const;
    Q_INVOKABLE QJSValue routingBody(const QJSValue& formBody) const;
    Q_INVOKABLE QJSValue rowInputs(const QJSValue& row) const;
    Q_INVOKABLE QString rowTitle(const QString& section, const QJSValue& row) const;
    Q_INVOKABLE QString rowLabel(const QString& section, const QJSValue& row) const;
    Q_INVOKABLE QJSValue rowUpdate(const QJSValue& document, const QString& section, const QJSValue& row,
                                   const QJSValue& values, const QJSValue& revision) const;
    // index < 0 adds a record.
    Q_INVOKABLE QJSValue dnsUpdate(const QJSValue& document, const QJSValue& domainRow, int index,
                                   const QJSValue& values, const QJSValue& revision) const;

Q_SIGNALS:
    void sessionChanged();

private:
    QJSValue toJs(const Json& value) const;
    QJSValue refuse(const std::exception_ptr& error) const;

    QPointer<ProviderScope> scope_;
};

// Follows a plan's event stream while it exists: every event, whatever its name, reloads every
// cached query. The stream is closed once no view listens.
class ImportPlanEvents : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString planPath READ planPath WRITE setPlanPath NOTIFY planPathChanged)
    Q_PROPERTY(int received READ received NOTIFY receivedChanged)
public:
    explicit ImportPlanEvents(QObject* parent = nullptr) : QObject(parent) {}
    ImportPlanEvents(ProviderScope* scope, QString planPath, QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override;

    QString planPath() const { return planPath_; }
    void setPlanPath(const QString& path);
    int received() const { return received_; }

Q_SIGNALS:
    void planPathChanged();
    void receivedChanged();

private:
    void listen();

    QPointer<ProviderScope> scope_;
    QString planPath_;
    QString streamPath_;
    bool complete_ = false;
    int received_ = 0;
    ProviderSubscription sub_;
    QMetaObject::Connection connection_;
};

} // namespace cr
