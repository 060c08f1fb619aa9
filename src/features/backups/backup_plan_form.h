#pragma once

// The form behind "Set up folder backup" and "Folder settings": the inputs of one plan, their
// checks, and the save that enrols this device for the space and writes the plan into the store.

#include "core/backup/backup_plan.h"
#include "core/providers.h"
#include "kit/sheet_state_life.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

#include <optional>

namespace cr {

class BackupPlanFormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the backups page")
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QString every READ every WRITE setEvery NOTIFY changed)
    Q_PROPERTY(QString unit READ unit WRITE setUnit NOTIFY changed)
    Q_PROPERTY(QString keep READ keep WRITE setKeep NOTIFY changed)
    Q_PROPERTY(QString excludes READ excludes WRITE setExcludes NOTIFY changed)
    Q_PROPERTY(QStringList units READ units CONSTANT)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
public:
    static inline const QString invalidText =
        QStringLiteral("Enter a name, a schedule value from 1 to 1000 and retention from 0 to 1000.");
    static inline const QString accountChangedText = QStringLiteral("Account changed. Reopen this backup plan.");
    static inline const QString planGoneText = QStringLiteral("Backup plan no longer exists.");

    struct Target {
        std::optional<BackupPlan> plan;
        QString folder;
        QString workspace;
        QString spaceId;
        QString userId;
        QString server;
    };

    // The client's session generation is noted here, once, before the form is first shown.
    BackupPlanFormState(ProviderScope* scope, Target target, QObject* parent = nullptr);

    // ".git", "node_modules", ".gradle", "build".
    static QStringList defaultExcludes();
    // The exclusion text as stored: split on ",", trimmed, empty pieces dropped.
    static QStringList parseExcludes(const QString& text);

    QString folder() const { return target_.folder; }
    bool isNew() const { return !target_.plan.has_value(); }
    QString name() const { return name_; }
    void setName(const QString& v);
    QString mode() const { return mode_; }
    void setMode(const QString& v);
    QString every() const { return every_; }
    void setEvery(const QString& v);
    QString unit() const { return unit_; }
    void setUnit(const QString& v);
    QString keep() const { return keep_; }
    void setKeep(const QString& v);
    QString excludes() const { return excludes_; }
    void setExcludes(const QString& v);
    QStringList units() const;
    bool saving() const { return saving_; }
    QString errorText() const { return errorText_; }
    QString saveLabel() const;

    Q_INVOKABLE void save() { submit(); }
    // Completes when the save has ended; on success saved() was emitted.
    QCoro::Task<void> submit();

    Q_INVOKABLE void attach(QObject* item) { life_.attach(item); }
    void release() {
        released_ = true;
        life_.release();
    }

Q_SIGNALS:
    void changed();
    // The plan is stored: the sheet closes.
    void saved();

private:
    QCoro::Task<void> store(BackupPlan plan);

    QPointer<ProviderScope> scope_;
    Target target_;
    qint64 originEpoch_ = -1;
    QString name_;
    QString mode_;
    QString every_;
    QString unit_;
    QString keep_;
    QString excludes_;
    bool saving_ = false;
    bool released_ = false;
    QString errorText_;
    SheetStateLife life_{this};
};

} // namespace cr
