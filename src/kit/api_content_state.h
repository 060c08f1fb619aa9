#pragma once

// The state behind ApiContent: one API path through the shared query cache. After an invalidation it
// keeps showing what it showed until the new result arrives; only a first load, or a load for a new
// API client, shows progress.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantMap>

namespace cr {

class ApiContentState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(Status status READ status NOTIFY shownChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY shownChanged)
    // The record view of the data (see record_details.h), and the data itself for a page's builder:
    // as script values, or unconverted as one JsonHandle (reply).
    Q_PROPERTY(QVariantMap details READ details NOTIFY shownChanged)
    Q_PROPERTY(QJSValue data READ dataJs NOTIFY shownChanged)
    Q_PROPERTY(QJSValue reply READ replyJs NOTIFY shownChanged)
public:
    enum class Status { Loading, Data, Failure };
    Q_ENUM(Status)

    explicit ApiContentState(QObject* parent = nullptr);
    ApiContentState(ProviderScope* scope, QString path, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QString path() const { return path_; }
    void setPath(const QString& path);
    Status status() const { return status_; }
    QString errorText() const { return errorText_; }
    const Json& data() const { return data_; }
    QVariantMap details() const;
    QJSValue dataJs() const;
    QJSValue replyJs() const;

    // Loads this path alone again.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void pathChanged();
    void shownChanged();

private:
    void attach();
    void refresh();

    QPointer<ProviderScope> scope_;
    QString path_;
    bool complete_ = false;
    ProviderSubscription sub_;
    QMetaObject::Connection clientConnection_;
    const void* client_ = nullptr;
    Status status_ = Status::Loading;
    QString errorText_;
    Json data_;
};

} // namespace cr
