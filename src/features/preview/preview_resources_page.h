#pragma once

// The state behind the preview resources page and its detail view: what the page shows, worked out
// afresh from the view-state store and the address on every change, and the simulated actions,
// each of which changes only the store. QML opens the forms and hands their results here.

#include "core/view_state/preview_resources_store.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

namespace cr {

class ProviderScope;
class Router;

class PreviewResourcesState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    // Bumped on every change of the store or the address.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString createLabel READ createLabel NOTIFY changed)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY changed)
    Q_PROPERTY(QString kindIcon READ kindIcon NOTIFY changed)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    // [{id, name, line, status}] of the matches, in store order.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    // The open resource (the address's `resource` of this kind in the current workspace).
    Q_PROPERTY(bool hasResource READ hasResource NOTIFY changed)
    Q_PROPERTY(QString resourceId READ resourceId NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(QString tab READ tab NOTIFY changed)
    Q_PROPERTY(QVariantList overviewRows READ overviewRows NOTIFY changed)
    Q_PROPERTY(bool valuesEmpty READ valuesEmpty NOTIFY changed)
    Q_PROPERTY(QVariantList configurationRows READ configurationRows NOTIFY changed)
    Q_PROPERTY(QStringList environmentKeys READ environmentKeys NOTIFY changed)
    Q_PROPERTY(QStringList environmentLines READ environmentLines NOTIFY changed)
    Q_PROPERTY(QStringList historyLines READ historyLines NOTIFY changed)
    Q_PROPERTY(QStringList userLines READ userLines NOTIFY changed)
    Q_PROPERTY(QStringList backupLines READ backupLines NOTIFY changed)
    // [{line, shown, menuLabel, index}]
    Q_PROPERTY(QVariantList dnsRows READ dnsRows NOTIFY changed)
    Q_PROPERTY(QString objectFolder READ objectFolder NOTIFY changed)
    // [{id, name, folder}] of the open folder of this space.
    Q_PROPERTY(QVariantList objects READ objects NOTIFY changed)
    // The names of the space's objects that are no folder, for their sheets' restore handlers.
    Q_PROPERTY(QStringList documentNames READ documentNames NOTIFY changed)
public:
    explicit PreviewResourcesState(QObject* parent = nullptr);
    // For tests: the scope to read instead of the app context's.
    explicit PreviewResourcesState(ProviderScope* scope, QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    int revision() const { return revision_; }
    QString workspace() const;
    QString title() const { return preview::resourcesTitle(kind_); }
    QString subtitle() const;
    QString createLabel() const { return preview::createLabel(kind_); }
    QString searchHint() const { return QStringLiteral("Search ") + title().toLower(); }
    QString kindIcon() const;
    QString search() const { return address(QStringLiteral("search")); }
    QVariantList cards() const;
    bool hasResource() const { return resource_.has_value(); }
    QString resourceId() const { return resource_ ? resource_->id : QString(); }
    QString name() const { return resource_ ? resource_->name : QString(); }
    QString status() const { return resource_ ? resource_->status : QString(); }
    QStringList tabs() const { return preview::resourceTabs(kind_); }
    QString tab() const;
    QVariantList overviewRows() const;
    bool valuesEmpty() const { return !resource_ || resource_->values.isEmpty(); }
    QVariantList configurationRows() const;
    QStringList environmentKeys() const;
    QStringList environmentLines() const;
    QStringList historyLines() const;
    QStringList userLines() const;
    QStringList backupLines() const;
    QVariantList dnsRows() const;
    QString objectFolder() const { return address(QStringLiteral("objectFolder")); }
    QVariantList objects() const;
    QStringList documentNames() const;

    // An entry of the open resource, or fallback while it is absent.
    Q_INVOKABLE QString value(const QString& label, const QString& fallback = QString()) const;
    Q_INVOKABLE QString sampleHost() const { return preview::sampleDatabaseHost; }
    Q_INVOKABLE QString samplePassword() const { return preview::sampleDatabasePassword; }
    Q_INVOKABLE QString environmentLinkId(const QString& action, const QString& key) const;
    Q_INVOKABLE QString dnsLinkId(const QString& action, int index) const;
    Q_INVOKABLE int signOutCount() const;

    // Fields of the record forms, as editForm takes them.
    Q_INVOKABLE QVariantList createFields() const;
    Q_INVOKABLE QVariantList configurationFields() const;
    Q_INVOKABLE QVariantList deployFields() const;
    Q_INVOKABLE QVariantList environmentFields(const QString& line) const;
    Q_INVOKABLE QVariantList appendFields(const QString& entry) const;
    Q_INVOKABLE QVariantList dnsFields(const QString& line) const;
    Q_INVOKABLE QVariantList uploadFields() const;

    // The actions. Each names the workspace and resource it was started for; a returned form is
    // the object editForm answers. Texts returned are refusals to show (empty: done).
    Q_INVOKABLE QString create(const QString& workspace, const QJSValue& result);
    Q_INVOKABLE void applyConfiguration(const QString& workspace, const QString& id, const QJSValue& result);
    // The wait of the deploy simulation; its completion is skipped once the store was signed out
    // after signOutsSeen (noted before the form opened).
    Q_INVOKABLE void deploy(const QString& workspace, const QString& id, const QString& nameAtStart,
                            const QJSValue& result, int signOutsSeen);
    Q_INVOKABLE void setEnvironment(const QString& workspace, const QString& id, const QString& environment);
    Q_INVOKABLE void toggleRunning(const QString& workspace, const QString& id, const QString& statusSeen);
    Q_INVOKABLE void verifyDomain(const QString& workspace, const QString& id);
    Q_INVOKABLE QString applyEnvironment(const QString& workspace, const QString& id, const QString& line,
                                         const QJSValue& result);
    Q_INVOKABLE void deleteEnvironment(const QString& workspace, const QString& id, const QString& line);
    Q_INVOKABLE void deleteResource(const QString& workspace, const QString& id);
    Q_INVOKABLE void appendLine(const QString& workspace, const QString& id, const QString& entry,
                                const QJSValue& result);
    Q_INVOKABLE void removeUser(const QString& workspace, const QString& id, const QString& line);
    Q_INVOKABLE void createSnapshot(const QString& workspace, const QString& id);
    Q_INVOKABLE void restoreSnapshot(const QString& workspace, const QString& id, const QString& line);
    Q_INVOKABLE void revokeKeys(const QString& workspace, const QString& id);
    Q_INVOKABLE void renewCertificate(const QString& workspace, const QString& id);
    Q_INVOKABLE void applyDns(const QString& workspace, const QString& id, const QString& line,
                              const QJSValue& result);
    Q_INVOKABLE void deleteDns(const QString& workspace, const QString& id, const QString& line);
    // objectFolder after "Parent folder": the parent, or empty for the top level.
    Q_INVOKABLE QString parentFolder() const;
    Q_INVOKABLE void upload(const QString& workspace, const QString& space, const QString& folder,
                            const QJSValue& result);

    // For tests and the bridge above.
    static preview::FormResult formResult(const QJSValue& result);
    static QVariantList fieldList(const QList<preview::PreviewField>& fields);

Q_SIGNALS:
    void changed();

private:
    void bind();
    void refresh();
    QString address(const QString& key) const;
    ViewStateStore* store() const;
    const WorkspaceData* current() const;
    void change(const QString& workspace, const QString& id,
                const std::function<ResourceItem(const ResourceItem&)>& edit);

    QPointer<ProviderScope> scope_;
    QPointer<ViewStateStore> store_;
    QPointer<Router> router_;
    QString kind_;
    std::optional<ResourceItem> resource_;
    QVariantList shown_;
    int revision_ = 0;
};

} // namespace cr
