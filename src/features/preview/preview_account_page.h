#pragma once

// The state behind the preview account page: the sample account of the view-state store, the help
// topic of the address, and the changes its pages make. QML opens the forms and confirmations and
// hands their results here.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>

namespace cr {

class ProviderScope;
class Router;
class ViewStateStore;
class PreviewStateStore;

class PreviewAccountState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString phone READ phone NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QStringList sessions READ sessions NOTIFY changed)
    Q_PROPERTY(QStringList connected READ connected NOTIFY changed)
    // "system", "light" or "dark".
    Q_PROPERTY(QString theme READ theme NOTIFY changed)
    Q_PROPERTY(bool notificationsOn READ notificationsOn NOTIFY changed)
    Q_PROPERTY(bool remoteImages READ remoteImages NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)
    Q_PROPERTY(QString cache READ cache NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    // The current workspace's notifications, newest first.
    Q_PROPERTY(QStringList notifications READ notifications NOTIFY changed)
    // The open help question (0 to 3), or -1.
    Q_PROPERTY(int topic READ topic NOTIFY changed)
    Q_PROPERTY(QString previewState READ previewState NOTIFY changed)
public:
    explicit PreviewAccountState(QObject* parent = nullptr);
    explicit PreviewAccountState(ProviderScope* scope, QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    QString name() const;
    QString email() const;
    QString phone() const;
    QString initials() const;
    QStringList sessions() const;
    QStringList connected() const;
    QString theme() const;
    bool notificationsOn() const;
    bool remoteImages() const;
    QString language() const;
    QString cache() const;
    QString workspace() const;
    QStringList notifications() const;
    int topic() const;
    QString previewState() const;

    Q_INVOKABLE bool isCurrentSession(const QString& session) const;
    Q_INVOKABLE QStringList previewStates() const;

    // A returned profile form ({Name, Email}).
    Q_INVOKABLE void editProfile(const QJSValue& result);
    Q_INVOKABLE void signOutSession(const QString& session);
    Q_INVOKABLE void setConnected(const QString& provider, bool link);
    Q_INVOKABLE void setTheme(const QString& theme);
    Q_INVOKABLE void setNotificationsOn(bool on);
    Q_INVOKABLE void setRemoteImages(bool on);
    Q_INVOKABLE void setLanguage(const QString& language);
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void setPreviewState(const QString& name);
    Q_INVOKABLE void clearNotifications();
    Q_INVOKABLE void dismissNotification(const QString& text);
    // A returned support form ({Subject, Message}) into workspace's notifications; the message is
    // not kept.
    Q_INVOKABLE void saveSupportRequest(const QString& workspace, const QJSValue& result);

Q_SIGNALS:
    void changed();

private:
    void bind();
    void refresh();

    QPointer<ProviderScope> scope_;
    QPointer<ViewStateStore> store_;
    QPointer<Router> router_;
    QPointer<PreviewStateStore> preview_;
    QVariantList shown_;
};

} // namespace cr
