#pragma once

// The rules of the preview resources pages: the kinds, the list and its filter, the create form, the
// detail tabs and every simulated action on a sample resource. Each action is a pure change of a
// ResourceItem (or of the workspace's files) applied through the view-state store; nothing leaves
// the process.

#include "core/clock.h"
#include "core/view_state/view_state_store.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

namespace cr::preview {

struct ResourceKind {
    QString kind;
    QString title;
    QString noun;
    QString icon;
    QString newStatus;
};
// The four kinds; none for any other text.
std::optional<ResourceKind> resourceKind(const QString& kind);
// The page title, "Ridira" for an unknown kind.
QString resourcesTitle(const QString& kind);
// "Add application" and so on; "Add resource" for an unknown kind.
QString createLabel(const QString& kind);
QStringList resourceTabs(const QString& kind);

// One field of the record form (label, initial text, masked, several lines, choice options).
struct PreviewField {
    QString label{};
    QString value{};
    bool obscure = false;
    bool multiline = false;
    std::optional<QStringList> options{};
};
// What a record form returned: label to trimmed text, in field order.
using FormResult = QList<QPair<QString, QString>>;
std::optional<QString> resultValue(const FormResult& result, const QString& label);

// Entries of a resource's values.
std::optional<QString> entry(const OrderedTexts& values, const QString& label);
QString entryOr(const OrderedTexts& values, const QString& label, const QString& fallback);
// An existing entry keeps its place; a new one goes to the end.
OrderedTexts withEntry(OrderedTexts values, const QString& label, const QString& text);
OrderedTexts withoutEntry(const OrderedTexts& values, const QString& label);
// The non-empty lines of a list-valued text.
QStringList nonEmptyLines(const QString& text);
// The new line, "\n" and the old text; the line alone when there is none.
QString prependedLine(const std::optional<QString>& old, const QString& line);

// The list.
QList<ResourceItem> matchingResources(const WorkspaceData& data, const QString& kind, const QString& search);
std::optional<ResourceItem> openResource(const WorkspaceData& data, const QString& kind, const QString& id);
// The card's second line: the summary, or the first two values joined with " · ".
QString cardLine(const ResourceItem& item);

// Create.
QList<PreviewField> createFields(const QString& kind, const WorkspaceData& data);
QStringList applicationNames(const WorkspaceData& data);
// The new resource from a returned form, or the refusal text (a domain that is no domain).
struct CreateOutcome {
    std::optional<ResourceItem> item{};
    QString refusal{};
};
CreateOutcome createResource(const QString& kind, const QString& id, const FormResult& result);
// Runs the whole create step on the store: a new id, then addResource into workspace.
CreateOutcome addCreatedResource(ViewStateStore& store, const QString& workspace, const QString& kind,
                                 const FormResult& result);

// Overview and settings.
OrderedTexts overviewRows(const ResourceItem& item);
OrderedTexts configurationRows(const ResourceItem& item);
QList<PreviewField> configurationFields(const ResourceItem& item, const WorkspaceData& data);
ResourceItem applyConfiguration(const ResourceItem& item, const FormResult& result);
inline const QString sampleDatabaseHost = QStringLiteral("db.preview.corvaneridira.example");
inline const QString sampleDatabasePassword = QStringLiteral("sandbox-lemonade");
ResourceItem withEnvironment(const ResourceItem& item, const QString& environment);
// "Stopped" when the status seen was "Running", else "Running".
ResourceItem toggledRunning(const ResourceItem& item, const QString& statusSeen);
ResourceItem verifiedDomain(const ResourceItem& item);

// Environment variables.
inline const QString defaultEnvironmentVariables = QStringLiteral("PORT=3000\nNODE_ENV=production");
QStringList environmentLines(const ResourceItem& item);
QString environmentKey(const QString& line);
QString environmentValue(const QString& line);
ResourceItem withoutEnvironmentLine(const ResourceItem& item, const QString& line);
// Replaces line (none: adds) by key=value; none when the key breaks the key pattern.
std::optional<ResourceItem> withEnvironmentVariable(const ResourceItem& item, const std::optional<QString>& line,
                                                    const QString& key, const QString& value);
inline const QString environmentKeyRefusal = QStringLiteral("Use letters, numbers and underscores for the key.");

// The deploy simulation.
inline constexpr std::chrono::milliseconds deployWait{2000};
ResourceItem deployStarted(const ResourceItem& item);
ResourceItem deployCompleted(const ResourceItem& item, const QString& branch);
// Sets "Ridiraing", waits on clock, then completes (unless the store was signed out meanwhile) and
// notifies. Outlives whatever started it; the store and clock are held only as long as they live.
QCoro::Task<void> simulateDeploy(QPointer<ViewStateStore> store, std::shared_ptr<Clock> clock, QString workspace,
                                 QString id, QString nameAtStart, QString branch);

// Lines added by forms, and the database, space and domain actions.
QString formLine(const FormResult& result);
ResourceItem withPrependedLine(const ResourceItem& item, const QString& label, const QString& line);
// The lines shown for an entry, with the value used while it is absent.
QStringList shownLines(const ResourceItem& item, const QString& label, const QString& absent);
ResourceItem withoutLine(const ResourceItem& item, const QString& label, const QString& absent,
                         const QString& line);
inline const QString newSnapshotLine = QStringLiteral("Just now · Verified");
ResourceItem restoredSnapshot(const ResourceItem& item, const QString& line);
ResourceItem revokedKeys(const ResourceItem& item);
ResourceItem renewedCertificate(const ResourceItem& item);

// DNS records.
QStringList dnsLines(const ResourceItem& item);
// The index of the first line of the entry equal to line, empty lines counted.
int dnsIndex(const ResourceItem& item, const QString& line);
QString dnsShown(const QString& line);
QString dnsMenuLabel(const QString& line);
QList<PreviewField> dnsFields(const std::optional<QString>& line);
ResourceItem withDnsRecord(const ResourceItem& item, const std::optional<QString>& line, const FormResult& result);
ResourceItem withoutDnsRecord(const ResourceItem& item, const QString& line);

// Objects of a space.
QList<FileItem> spaceObjects(const WorkspaceData& data, const QString& space, const QString& folder);
// objectFolder after "Parent folder": the open folder's parent, or none (the top level).
std::optional<QString> parentFolder(const WorkspaceData& data, const QString& folder);
FileItem sampleObject(const QString& id, const QString& name, const QString& space, const QString& folder);

// The link ids of the environment and DNS rows.
QString environmentLinkId(const QString& action, const QString& id, const QString& key);
QString dnsLinkId(const QString& action, const QString& id, int index);

} // namespace cr::preview
