#pragma once

// The preview file manager over the view-state store's sample files: the fixed managers, one
// folder's items, and the menu's edits (rename, copy, move, delete, share text, restore a version,
// add a sample file or folder). Nothing is sent and nothing is written to disk.

#include "core/providers.h"
#include "core/view_state/view_state_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>

namespace cr {

class ProviderScope;
class ViewStateStore;

class PreviewFilesState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QStringList managerNames READ managerNames CONSTANT)
public:
    static inline const QStringList managers{QStringLiteral("Team files"), QStringLiteral("Project assets"),
                                             QStringLiteral("Shared documents")};
    static inline const QString selfMoveText = QStringLiteral("A folder cannot be moved into itself.");
    static inline const QString shareHost = QStringLiteral("https://share.halvex.example");

    explicit PreviewFilesState(QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    void setScope(ProviderScope* scope);

    int revision() const { return revision_; }
    QString workspace() const;
    QStringList managerNames() const { return managers; }

    // Pure rules over one workspace's files.
    static int countIn(const QList<FileItem>& files, const QString& manager);
    static bool available(const QList<FileItem>& files, const QString& manager, const QString& folder);
    static QList<FileItem> shown(const QList<FileItem>& files, const QString& manager, const QString& folder,
                                 const QString& search);
    static QStringList menuOf(const FileItem& item);
    // The folders of the item's manager other than the item, in stored order.
    static QList<FileItem> candidates(const QList<FileItem>& files, const FileItem& item);
    // The folder id a picker's answer stands for: "" for "Root", else the first candidate so named;
    // none when no candidate has that name.
    static std::optional<QString> targetOf(const QList<FileItem>& files, const FileItem& item, const QString& choice);
    // Whether target is the item or lies below it.
    static bool inside(const QList<FileItem>& files, const QString& itemId, const QString& target);

    // For QML.
    Q_INVOKABLE int count(const QString& manager) const;
    Q_INVOKABLE bool isAvailable(const QString& manager, const QString& folder) const;
    // Rows of {id, name, folder, size, parent}.
    Q_INVOKABLE QVariantList items(const QString& manager, const QString& folder, const QString& search) const;
    // Every item of the manager at any depth.
    Q_INVOKABLE QVariantList allItems(const QString& manager) const;
    Q_INVOKABLE QVariantMap item(const QString& id) const;
    Q_INVOKABLE QStringList menus(const QString& id) const;
    Q_INVOKABLE QStringList pickerChoices(const QString& id) const;
    Q_INVOKABLE QString shareAddress(const QString& id) const { return shareHost + QStringLiteral("/share/") + id; }
    Q_INVOKABLE QString shareText(const QString& id, const QString& access, const QString& expires) const;

    Q_INVOKABLE void rename(const QString& id, const QString& name);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void copyTo(const QString& id, const QString& choice);
    // Answers the refusal text, or empty once moved.
    Q_INVOKABLE QString moveTo(const QString& id, const QString& choice);
    Q_INVOKABLE void restoreVersion(const QString& id, const QString& version);
    Q_INVOKABLE QString add(const QString& manager, const QString& parent, const QString& name, bool folder);

Q_SIGNALS:
    void changed();

private:
    const QList<FileItem>* files() const;
    std::optional<FileItem> find(const QString& id) const;
    QVariantMap mapOf(const FileItem& f) const;

    QPointer<ProviderScope> scope_;
    QPointer<ViewStateStore> store_;
    int revision_ = 0;
};

} // namespace cr
