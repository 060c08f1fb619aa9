#pragma once
// The database explorer's stateful pieces: the bounded result grid's model, the row editor and the
// transfers view (import with its streamed upload and review, export download).
#include "core/providers.h"
#include "features/ridira/database_explorer.h"
#include "kit/json_handle.h"

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QIODevice>
#include <QJSValue>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QFile>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace cr {

class DatabaseResultModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    // A script value, or a JsonHandle of a reply (read without converting it).
    Q_PROPERTY(QJSValue result READ result WRITE setResult NOTIFY changed)
    Q_PROPERTY(bool singleRow READ singleRow WRITE setSingleRow NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QStringList columnNames READ columnNames NOTIFY changed)
    Q_PROPERTY(bool columnNote READ columnNote NOTIFY changed)
    Q_PROPERTY(bool rowNote READ rowNote NOTIFY changed)
    Q_PROPERTY(int shownRows READ shownRows NOTIFY changed)
public:
    using QAbstractTableModel::QAbstractTableModel;
    int shownRows() const { return grid_.columns.isEmpty() ? 0 : int(grid_.cells.size()); }
    QJSValue result() const { return result_; }
    void setResult(const QJSValue& result);
    bool singleRow() const { return singleRow_; }
    void setSingleRow(bool single);
    void setJson(const ridira::db::Json& result, bool singleRow);

    QString message() const { return grid_.message; }
    QString summary() const { return grid_.summary; }
    QStringList columnNames() const { return grid_.columns; }
    bool columnNote() const { return grid_.columnNote; }
    bool rowNote() const { return grid_.rowNote; }

    // Puts one cell's text on the clipboard (the keyboard's copy).
    Q_INVOKABLE void copyCell(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    QJSValue result_;
    JsonHandle handle_;
    ridira::db::Json json_;
    bool fromScript_ = false;
    bool singleRow_ = false;
    ridira::db::ResultGrid grid_;
};

// The row editor's state: the writable columns, the ticks, texts and NULL switches, and the save.
class DatabaseRowEditorState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString base MEMBER base_ NOTIFY configChanged)
    Q_PROPERTY(QString schema MEMBER schema_ NOTIFY configChanged)
    Q_PROPERTY(QString table MEMBER table_ NOTIFY configChanged)
    Q_PROPERTY(QJSValue columns READ columnsJs WRITE setColumnsJs NOTIFY configChanged)
    Q_PROPERTY(QJSValue keyNames READ keyNamesJs WRITE setKeyNamesJs NOTIFY configChanged)
    Q_PROPERTY(QJSValue row READ rowJs WRITE setRowJs NOTIFY configChanged)
    // [{name, type, nullable}] of the columns the form lists.
    Q_PROPERTY(QVariantList shown READ shown NOTIFY configChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
public:
    explicit DatabaseRowEditorState(QObject* parent = nullptr);
    // For C++ callers and tests.
    DatabaseRowEditorState(ProviderScope* scope, QString base, QString schema, QString table,
                           ridira::db::Json columns, QStringList keyNames, std::optional<ridira::db::Json> row,
                           QObject* parent = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    QJSValue columnsJs() const { return columnsJs_; }
    void setColumnsJs(const QJSValue& v);
    QJSValue keyNamesJs() const { return keyNamesJs_; }
    void setKeyNamesJs(const QJSValue& v);
    QJSValue rowJs() const { return rowJs_; }
    void setRowJs(const QJSValue& v);
    QVariantList shown() const;
    bool saving() const { return saving_; }
    QString error() const { return error_; }
    int revision() const { return revision_; }

    Q_INVOKABLE bool ticked(const QString& name) const { return selected_.contains(name); }
    Q_INVOKABLE void setTicked(const QString& name, bool on);
    Q_INVOKABLE bool isNull(const QString& name) const { return nulls_.contains(name); }
    Q_INVOKABLE void setNull(const QString& name, bool on);
    Q_INVOKABLE QString text(const QString& name) const;
    Q_INVOKABLE void setText(const QString& name, const QString& text);
    Q_INVOKABLE void save();
    QCoro::Task<bool> submit();
    // The body that a save would send now (throws ApiFailure when a value is refused).
    ridira::db::Json body() const;
    bool editing() const { return row_.has_value(); }

Q_SIGNALS:
    void configChanged();
    void stateChanged();
    // The save went through: the sheet closes.
    void saved();

private:
    void open();
    void bump() { ++revision_, Q_EMIT stateChanged(); }

    QPointer<ProviderScope> scope_;
    QString base_, schema_, table_;
    QJSValue columnsJs_, keyNamesJs_, rowJs_;
    ridira::db::Json columns_ = ridira::db::Json::array();
    QStringList keyNames_;
    std::optional<ridira::db::Json> row_;
    QHash<QString, QString> texts_; // edited texts; the others start from the row
    QStringList selected_; // in tick order
    QSet<QString> nulls_;
    bool saving_ = false;
    bool opened_ = false;
    QString error_;
    qint64 epoch_ = -1;
    int revision_ = 0;
};

// A multipart/form-data body of one file part, read from the file as it is sent.
class MultipartFileDevice : public QIODevice {
    Q_OBJECT
public:
    MultipartFileDevice(const QString& path, const QString& fileName, const QByteArray& contentType,
                        QObject* parent = nullptr);
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    QByteArray boundary() const { return boundary_; }
    // Bytes handed to the transport so far (the furthest read).
    qint64 sent() const { return sent_; }

Q_SIGNALS:
    void progressed(qint64 sent, qint64 total);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    QByteArray boundary_;
    QByteArray head_;
    QByteArray tail_;
    qint64 fileSize_ = 0;
    qint64 sent_ = 0;
};

// The media type of a file name's extension, application/octet-stream when unknown.
QByteArray mediaTypeOf(const QString& fileName);

class DatabaseTransfersState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString base MEMBER base_ NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Upload progress from 0 to 1, or -1 while nothing is being sent.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
public:
    explicit DatabaseTransfersState(QObject* parent = nullptr);
    DatabaseTransfersState(ProviderScope* scope, QString base, QObject* parent = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    bool busy() const { return busy_; }
    QString error() const { return error_; }
    double progress() const { return progress_; }

    // The review form: given the upload token, completes with whether the import was submitted.
    using Review = std::function<QCoro::Task<bool>(QString token)>;

    // review: a JS function(token) returning a promise of true when the import was submitted.
    Q_INVOKABLE QJSValue importFile(const QJSValue& review);
    Q_INVOKABLE QJSValue download(const QJSValue& record);
    Q_INVOKABLE void refresh();

    QCoro::Task<void> runImport(Review review);
    QCoro::Task<void> runDownload(ridira::db::Json record);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> importSteps(Review review);
    QCoro::Task<void> downloadSteps(ridira::db::Json record);

    QPointer<ProviderScope> scope_;
    QString base_;
    bool busy_ = false;
    QString error_;
    double progress_ = -1;
};

} // namespace cr
