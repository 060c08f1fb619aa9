#pragma once

// The live file manager: the workspace's file managers, one storage space's objects as folders,
// uploads streamed from disk with progress, downloads through the no-overwrite writer, and the paths
// of every storage call, each value put into a path as exactly one checked segment.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace cr {

namespace files {

inline const QString backupArea = QStringLiteral(".corvanedeploy-backups/");
inline const QString badFileName = QStringLiteral("This file name cannot be uploaded.");
inline const QString downloaded = QStringLiteral("File downloaded.");
inline const QString shareLinkLabel = QStringLiteral("Share link");

// The value as one percent-encoded path segment; throws ApiFailure "Invalid API path." (status 0)
// for an empty value, "." or "..", a separator, a control character or more than 512 characters.
QString pathSegment(const QString& value);
// "/api/v1/storage/spaces/<space>" followed by rest (which starts with "/" or is empty).
QString spacePath(const QString& spaceId, const QString& rest = {});
// S/objects/<id> followed by rest.
QString objectPath(const QString& spaceId, const QString& objectId, const QString& rest = {});

// The text of a reply value: strings as they are, numbers and booleans in JSON form, else empty.
QString text(const Json& value);
QString member(const Json& row, const char* key);

// The rows of the flat object list that lie directly in folder ("" = the top), the backup area left
// out, in reply order.
std::vector<Json> folderRows(const Json& reply, const QString& folder);
// The folder that opening a folder object leads to ("a/b" and "a/b/" both give "a/b/").
QString folderOf(const QString& objectPath);
// One folder up ("a/b/" -> "a/", "a/" -> "").
QString parentFolder(const QString& folder);
// The display name of an object row.
QString displayName(const Json& row);
// sizeBytes as a number (numeric text too), 0 otherwise.
double sizeOf(const Json& row);
// sizeBytes as a whole number of bytes (a number or digits), none otherwise: what a download of the
// row must come to.
std::optional<qint64> listedBytes(const Json& row);
// "1 version", "3 versions".
QString versionText(const Json& row);
// The object path of an upload: folder + the file-name part of the local path; throws the refusal
// badFileName (status 0) when the result holds a control character or the name is empty.
QString uploadPath(const QString& folder, const QString& localPath);

} // namespace files

// The page's state. Every user action that the page runs itself goes through run(): one at a time,
// with the busy flag and the error line.
class LiveFilesPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // -1 without an upload, else the part of the current upload sent (0 to 1).
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
public:
    explicit LiveFilesPageState(QObject* parent = nullptr);
    ~LiveFilesPageState() override;

    void classBegin() override {}
    void componentComplete() override;
    // Tests that build the state without an engine hand in their scope.
    void setScope(ProviderScope* scope);

    QString workspace() const { return workspace_; }
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    double progress() const { return progress_; }
    QString progressText() const { return progressText_; }

    // Paths for QML; empty when a value may not be put into a path.
    Q_INVOKABLE QString spaceApi(const QString& spaceId, const QString& rest = {}) const;
    Q_INVOKABLE QString objectApi(const QString& spaceId, const QString& objectId, const QString& rest = {}) const;
    Q_INVOKABLE QString versionApi(const QString& spaceId, const QString& objectId, const QString& versionId) const;

    // List entries for the kit's collection list.
    Q_INVOKABLE QJSValue managerEntries(const QJSValue& data) const;
    Q_INVOKABLE QJSValue objectEntries(const QJSValue& data, const QString& folder) const;
    // [{id, title, line, row}] of a versions reply; [{id, name, row}] of the recycled list.
    Q_INVOKABLE QJSValue versionRows(const QJSValue& data) const;
    Q_INVOKABLE QJSValue recycledRows(const QJSValue& data) const;
    // The record view of a share-link reply, its link labelled as such rather than as a website.
    Q_INVOKABLE QVariantMap shareDetails(const QJSValue& data) const;
    Q_INVOKABLE QString folderOf(const QString& objectPath) const { return files::folderOf(objectPath); }
    Q_INVOKABLE QString parentFolder(const QString& folder) const { return files::parentFolder(folder); }
    Q_INVOKABLE QString displayName(const QJSValue& row) const;
    Q_INVOKABLE QString rowId(const QJSValue& row) const;

    // The actions of the page; each answers a promise. openManager: the space id, or "" when it
    // failed or another action ran. upload and download: true when done.
    Q_INVOKABLE QJSValue openManager(const QJSValue& row);
    Q_INVOKABLE QJSValue upload(const QString& spaceId, const QString& folder);
    // A version's download takes its row of the versions list too (for its size).
    Q_INVOKABLE QJSValue download(const QString& spaceId, const QJSValue& row, const QString& versionId = {},
                                  const QJSValue& version = {});
    // The first listed row whose id is wanted, asked of the service directly; null when none.
    Q_INVOKABLE QJSValue findRow(const QString& spaceId, const QString& wanted);
    // Shows a refusal in the error line (a path that could not be made).
    Q_INVOKABLE void refuse(const QString& message);

    // The C++ forms of the actions.
    using Action = std::function<QCoro::Task<void>()>;
    QCoro::Task<bool> run(Action action);
    QCoro::Task<QString> openManagerTask(Json row);
    QCoro::Task<bool> uploadFiles(QString spaceId, QString folder, QStringList paths);
    QCoro::Task<bool> uploadPicked(QString spaceId, QString folder);
    QCoro::Task<bool> downloadTask(QString spaceId, Json row, QString versionId, Json version = {});
    // The same, giving the path of the file written (empty when nothing was).
    QCoro::Task<QString> downloadSaved(QString spaceId, Json row, QString versionId, Json version = {});

Q_SIGNALS:
    void changed();
    void progressChanged();

private:
    QCoro::Task<void> sendFile(QString spaceId, QString folder, QString localPath);
    void readSession();
    void setProgress(double value, QString text);

    QPointer<ProviderScope> scope_;
    QString workspace_;
    bool busy_ = false;
    QString error_;
    double progress_ = -1;
    QString progressText_;
    QMetaObject::Connection sessionConnection_;
};

} // namespace cr
