#pragma once

// The help page: a search over the service's help topics and the reader of one topic, whose slug
// the address keeps under "topic".

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

#include <optional>

namespace cr {

namespace help {
inline constexpr int searchLimit = 12;
// The search body: the page it is asked from, the query as typed and the limit.
Json searchBody(const QString& query);
// [{title, summary, slug}] of a search reply's topics; none without a list.
QVariantList topicRows(const Json& reply);
// "/api/v1/help/topics/<slug>" with the slug as one encoded segment; none for a slug that names no
// topic of its own.
std::optional<QString> topicPath(const QString& slug);
} // namespace help

class HelpCenterState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QVariantList topics READ topics NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
public:
    explicit HelpCenterState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    // The first search is made right after the view is built, with an empty query.
    void componentComplete() override;

    QString query() const { return query_; }
    void setQuery(const QString& query);
    QVariantList topics() const { return help::topicRows(reply_); }
    QString errorText() const { return error_; }
    bool loading() const { return loading_; }

    // One search at a time: a call while one runs does nothing.
    Q_INVOKABLE void load();
    QCoro::Task<void> searching();
    // The reader's path; empty when the slug is refused (see topicRefusal).
    Q_INVOKABLE QString topicPath(const QString& slug) const;
    Q_INVOKABLE QString topicRefusal() const;

Q_SIGNALS:
    void queryChanged();
    void changed();

private:
    QPointer<ProviderScope> scope_;
    QString query_;
    Json reply_ = Json::object();
    QString error_;
    bool loading_ = false;
};

} // namespace cr
