#pragma once
// The C++ side of the resource pages: the list page's state (the workspace of the session, the
// paths, the words of the kind, the workspace event stream), the catalog of forms that QML hands to
// the kit's forms, and the cards of a tab's records.
#include "core/providers.h"
#include "features/ridira/resource_catalog.h"

#include <QAbstractListModel>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace cr {

class EventStream;

class ResourcesPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString collection READ collection NOTIFY changed)
    Q_PROPERTY(QString detailHeader READ detailHeader NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString searchLabel READ searchLabel NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)
    Q_PROPERTY(QString listPath READ listPath NOTIFY changed)
public:
    explicit ResourcesPageState(QObject* parent = nullptr);
    ~ResourcesPageState() override;
    void classBegin() override {}
    void componentComplete() override;

    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QString workspace() const { return workspace_; }
    QString title() const { return info().title; }
    QString subtitle() const { return info().subtitle; }
    QString collection() const { return info().collection; }
    QString detailHeader() const { return info().detailHeader; }
    QString icon() const { return info().icon; }
    QString searchLabel() const { return QStringLiteral("Search ") + title().toLower(); }
    QString emptyTitle() const { return QStringLiteral("No ") + title().toLower() + QStringLiteral(" yet"); }
    QString emptyMessage() const {
        return QStringLiteral("Create your first ") + info().word + QStringLiteral(" to get started.");
    }
    QString listPath() const;

    // [{id, name, detail, meta, icon, row}] of a list reply, in reply order.
    Q_INVOKABLE QJSValue entries(const QJSValue& data) const;
    Q_INVOKABLE QString recordId(const QJSValue& row) const;
    Q_INVOKABLE QString sheetTitle(const QJSValue& row) const;
    // The creation form of the kind, or null for applications.
    Q_INVOKABLE QJSValue creationForm() const;
    // Reloads the list query only.
    Q_INVOKABLE void refresh();
    // The restore of an open detail sheet: a promise of the first listed row whose record id is
    // wanted (not through the cache), or null when none matches or the request fails.
    Q_INVOKABLE QJSValue findRow(const QString& wanted);

Q_SIGNALS:
    void changed();

private:
    ridira::KindInfo info() const { return ridira::kindInfo(kind_); }
    void readSession();
    void listen();

    QPointer<ProviderScope> scope_;
    QString kind_;
    QString workspace_;
    bool complete_ = false;
    QMetaObject::Connection sessionConnection_;
    ProviderSubscription streamSub_;
    QString streamPath_;
    QMetaObject::Connection streamConnection_;
};

// The catalog for QML: tab table, paths, forms and the named body transforms.
class RidiraCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QStringList tabs(const QString& kind) const;
    Q_INVOKABLE QString chosenTab(const QString& kind, const QVariant& addressTab) const;
    Q_INVOKABLE QString basePath(const QString& kind, const QString& workspace, const QString& id) const;
    Q_INVOKABLE QString tabPath(const QString& kind, const QString& workspace, const QString& id,
                                const QString& tab) const;
    Q_INVOKABLE QJSValue controls(const QString& kind, const QString& tab, const QString& workspace,
                                  const QString& id, const QJSValue& record) const;
    Q_INVOKABLE QJSValue stageForms(const QString& base, const QJSValue& reply) const;
    Q_INVOKABLE bool cardTab(const QString& tab) const { return ridira::cardTab(tab); }
    // {body} or {message, status} when the transform refuses.
    Q_INVOKABLE QJSValue transformBody(const QString& transform, const QJSValue& body,
                                       const QString& expected) const;
    // "1 environment variable", "No environment variables yet" or "Environment settings".
    Q_INVOKABLE QString environmentHeading(const QJSValue& reply) const;
};

// One card per record of a card tab; the view shows the whole reply instead when there are none.
class ResourceCardsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString kind MEMBER kind_ NOTIFY configChanged)
    Q_PROPERTY(QString tab MEMBER tab_ NOTIFY configChanged)
    Q_PROPERTY(QString path MEMBER path_ NOTIFY configChanged)
    Q_PROPERTY(QString base MEMBER base_ NOTIFY configChanged)
    Q_PROPERTY(QJSValue reply READ reply WRITE setReply NOTIFY configChanged)
    Q_PROPERTY(bool cards READ cards NOTIFY rowsChanged)
public:
    enum Role { DetailsRole = Qt::UserRole + 1, ValueLineRole, TtlLineRole, ActionsRole, IdRole, FileNameRole };
    explicit ResourceCardsModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    QJSValue reply() const { return reply_; }
    void setReply(const QJSValue& reply);
    // For C++ callers.
    void setConfig(QString kind, QString tab, QString path, QString base, ridira::Json reply);
    bool cards() const { return !rows_.empty(); }
    const std::vector<ridira::Json>& rows() const { return rows_; }
    QString valueLine(int row) const;
    QString ttlLine(int row) const;
    ridira::Json actions(int row) const;

Q_SIGNALS:
    void configChanged();
    void rowsChanged();

private:
    void rebuild();
    QString kind_, tab_, path_, base_;
    QJSValue reply_;
    ridira::Json data_;
    std::vector<ridira::Json> rows_;
};

} // namespace cr
