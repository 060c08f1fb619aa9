#pragma once

// An application's own views: its lifecycle commands, the environment editor (the whole list is
// replaced on save), the settings form made from the server's map, the deployment log's tail, and
// the backup download into a new file of a folder the user picks.

#include "core/providers.h"

#include <QAbstractListModel>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <nlohmann/json.hpp>

#include <vector>

namespace cr {

namespace ridira {

using Json = nlohmann::ordered_json;

inline const QString badEnvironmentName =
    QStringLiteral("Use uppercase environment names with letters, numbers and underscores.");
inline const QString downloadAccountChanged = QStringLiteral("Account changed. Reopen the download.");
inline const QString backupDownloaded = QStringLiteral("Backup downloaded. Existing files were preserved.");
inline const QString logsCut = QStringLiteral("Showing the most recent log output.");
inline constexpr qsizetype logLimit = 100000;

struct EnvironmentRow {
    QString key;
    QString value;
    bool isSecret = true; // new variables start as secrets
    QString scope = QStringLiteral("runtime");
    bool ack = false;
};

// The rows of a GET reply; throws ApiFailure (the generic text) when the reply is not a map with a
// list of variables.
std::vector<EnvironmentRow> environmentRows(const Json& data);
// The replace body {environmentVariables: [...]}; throws ApiFailure (status 0) on a name that is not
// upper-case letters, digits and underscores (not starting with a digit).
Json environmentBody(const std::vector<EnvironmentRow>& rows);

// The inputs of the settings form, one per entry in the map's order but "symlinks". A map, or a list
// that holds anything but texts, is shown read-only and goes back unchanged through the defaults.
Json settingsFields(const Json& settings);

struct LogView {
    QString text;
    bool cut = false;
};
// The log text of a logs reply, cut to its last logLimit UTF-16 units.
LogView deploymentLog(const Json& data);

// "backup-<id>.<extension>" for a backup of kind (apps, dbs, domains).
QString backupFileName(const QString& kind, const Json& record);

} // namespace ridira

// Helpers of the application views for QML.
class ApplicationTools : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
public:
    using QObject::QObject;
    void classBegin() override;
    void componentComplete() override {}

    // [{action, label}] in the commands' order; the first is the main button's.
    Q_INVOKABLE QJSValue actions() const;
    // {text, cut}
    Q_INVOKABLE QJSValue deploymentLog(const QJSValue& data) const;
    Q_INVOKABLE QString backupFileName(const QString& kind, const QJSValue& record) const;
    // Reads the settings: a promise of {settings, fields} or {error}.
    Q_INVOKABLE QJSValue readSettings(const QString& path);
    Q_INVOKABLE void notice(const QString& text);

private:
    QPointer<ProviderScope> scope_;
};

// The environment editor's rows and its load and save.
class EnvironmentEditorState : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString path MEMBER path_ NOTIFY pathChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)
public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole, SecretRole, ScopeRole, AckRole };
    explicit EnvironmentEditorState(QObject* parent = nullptr);
    ~EnvironmentEditorState() override;
    void classBegin() override;
    void componentComplete() override;
    // For C++ callers: the scope and path, then the load.
    void attach(ProviderScope* scope, QString path);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    bool loadFailed() const { return loadFailed_; }
    QString error() const { return error_; }
    int count() const { return int(rows_.size()); }
    const std::vector<ridira::EnvironmentRow>& rows() const { return rows_; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void add();
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE void setKey(int row, const QString& text);
    Q_INVOKABLE void setValue(int row, const QString& text);
    Q_INVOKABLE void setSecret(int row, bool on);
    Q_INVOKABLE void setScope(int row, const QString& scope);
    Q_INVOKABLE void setAck(int row, bool on);
    Q_INVOKABLE void save();

Q_SIGNALS:
    void pathChanged();
    void stateChanged();
    void saved();
    // The account or workspace changed: the editor must not write under the new one.
    void closeRequested();

private:
    friend struct EnvironmentEditorRun;
    void load();
    void change(int row, int role);
    void setError(QString text);
    void watchSession();

    QPointer<ProviderScope> scope_;
    QString path_;
    std::vector<ridira::EnvironmentRow> rows_;
    bool loading_ = true;
    bool saving_ = false;
    bool loadFailed_ = false;
    QString error_;
    qint64 generation_ = -1;
    QString workspace_;
    QMetaObject::Connection sessionWatch_, clientWatch_;
};

// The "Download backup" button's state: folder, the account check, the stream and its progress.
class ResourceDownloadState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString path MEMBER path_ NOTIFY changed)
    Q_PROPERTY(QString fileName MEMBER fileName_ NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(double received READ received NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString savedPath READ savedPath NOTIFY changed)
public:
    using QObject::QObject;
    void classBegin() override;
    void componentComplete() override {}
    // For C++ callers.
    void attach(ProviderScope* scope, QString path, QString fileName) {
        scope_ = scope, path_ = std::move(path), fileName_ = std::move(fileName);
    }
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    double received() const { return double(received_); }
    QString progressText() const;
    QString savedPath() const { return savedPath_; }
    Q_INVOKABLE void start();

Q_SIGNALS:
    void changed();
    void progressChanged();

private:
    friend struct DownloadRun;
    QPointer<ProviderScope> scope_;
    QString path_, fileName_, error_, savedPath_;
    bool busy_ = false;
    qint64 received_ = 0;
};

} // namespace cr
