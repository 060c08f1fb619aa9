#pragma once
// What the client knows of the resource API: the kinds and their words, the list, base and tab
// paths, the tab table, the rows of a list reply, and every form and row action of the detail sheet
// as plain descriptions (JSON) that the pages hand to the kit's server-driven forms.
#include "kit/collection_list_model.h"
#include "kit/form_inputs.h"

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr::ridira {

using Json = nlohmann::ordered_json;

struct KindInfo {
    QString kind;
    QString collection; // in request paths and in the creation label
    QString title;
    QString subtitle;
    QString detailHeader;
    QString icon;
    QString word; // of the empty message
};
KindInfo kindInfo(const QString& kind);

// Path segments from outside (workspace and record ids) travel percent-encoded.
QString segment(const QString& text);
QString listPath(const QString& kind, const QString& workspace);
QString eventPath(const QString& workspace);
QString basePath(const QString& kind, const QString& workspace, const QString& id);

// The kind's tabs in order: name and sub-path.
QList<QPair<QString, QString>> tabTable(const QString& kind);
// The address's tab, or "Overview" when absent or not one of the kind's tabs (case counts).
QString chosenTab(const QString& kind, const QString& addressTab);
QString tabPath(const QString& kind, const QString& workspace, const QString& id, const QString& tab);

// A value's text form: texts as they are, other values as JSON, null and absent as empty.
QString textOf(const Json& row, const char* key);
QString rowKey(const Json& row);
QString recordId(const Json& row);
QString rowName(const Json& row);
QString sheetTitle(const Json& row, const QString& pageTitle);
QString rowDetail(const QString& kind, const Json& row);
// The status column: resourceStatus, else status, with ":" as " / ", made readable and no change of
// case ("buildFailed" reads "build Failed").
QString rowMeta(const Json& row);
// Spaces of other workspaces are not listed.
bool listed(const QString& kind, const QString& workspace, const Json& row);
QList<Json> listedRows(const QString& kind, const QString& workspace, const Json& data);
QList<CollectionEntry> entries(const QString& kind, const QString& workspace, const Json& data);

// The workspace id as the space owner: a plain decimal number, or none.
std::optional<qint64> workspaceNumber(const QString& workspace);
namespace text {
inline const QString workspaceNotNumber =
    QStringLiteral("This workspace cannot own a space. Choose the workspace again and retry.");
inline const QString spaceNameMismatch = QStringLiteral("Space name does not match.");
} // namespace text

// A form description: {type, label, path, method, fields, defaults, impact, transform, ...}. Types:
// "form" (a form button below the content), "outlined" (an outlined button that opens its form),
// "action" (an outlined button that posts at once), "stages" (the stage transfer buttons) and
// "environment" (the outlined button that opens the environment editor on its path). Fields are plain
// input descriptions that InputSpec::fromJs reads.
Json creationForm(const QString& kind, const QString& workspace);
Json tabControls(const QString& kind, const QString& tab, const QString& workspace, const QString& id,
                 const Json& record);
// The two stage transfer forms over the stages reply.
Json stageForms(const QString& base, const Json& stagesReply);

// The tabs whose records show as cards with their own actions.
bool cardTab(const QString& tab);
// The record list of a tab's reply.
std::vector<Json> tabRecords(const QString& tab, const Json& data);
Json rowActions(const QString& kind, const QString& tab, const QString& base, const QString& path,
                const Json& record);
// Applies a named body transform; throws ApiFailure (status 0) when it refuses.
Json transformBody(const QString& transform, const Json& body, const QString& expected);

// The kit's inputs from plain descriptions.
InputSpec inputSpec(const Json& field);
QList<InputSpec> inputSpecs(const Json& fields);

} // namespace cr::ridira
