#pragma once

// The sample data of preview mode: one WorkspaceData per sample workspace, all in memory. Records are
// values; an edit makes a copy through copyWith.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

// Detail rows of a resource, label to text, in display order.
using OrderedTexts = QList<QPair<QString, QString>>;

struct MailItem {
    QString id;
    QString from;
    QString subject;
    QString body;
    QString folder; // "Inbox", "Sent" or "Drafts"
    QString to;
    QString mailbox;
    std::optional<nlohmann::ordered_json> delta; // rich-text operations of the preview composer
    bool unread = false;
    bool starred = false;
    QStringList attachments;

    struct Changes {
        std::optional<QString> folder{};
        std::optional<bool> starred{};
        std::optional<bool> unread{};
    };
    MailItem copyWith(const Changes& c) const;
    bool operator==(const MailItem&) const = default;
};

struct FileItem {
    QString id;
    QString name;
    QString manager;
    QString parent; // empty at the top level of its manager
    QString size;
    bool isFolder = false;
    QStringList versions; // newest first

    struct Changes {
        std::optional<QString> name{};
        std::optional<QString> parent{};
    };
    FileItem copyWith(const Changes& c) const;
    bool operator==(const FileItem&) const = default;
};

struct ResourceItem {
    QString id;
    QString name;
    QString kind; // "apps", "dbs", "spaces" or "domains"
    QString status;
    QString summary;
    OrderedTexts values;

    struct Changes {
        std::optional<QString> name{};
        std::optional<QString> status{};
        std::optional<OrderedTexts> values{};
    };
    ResourceItem copyWith(const Changes& c) const;
    bool operator==(const ResourceItem&) const = default;
};

struct WorkspaceData {
    QList<MailItem> mails;
    QList<FileItem> files;
    QList<ResourceItem> resources;
    QStringList notifications; // newest first

    struct Changes {
        std::optional<QList<FileItem>> files{};
        std::optional<QList<MailItem>> mails{};
        std::optional<QStringList> notifications{};
        std::optional<QList<ResourceItem>> resources{};
    };
    WorkspaceData copyWith(const Changes& c) const;
    bool operator==(const WorkspaceData&) const = default;
};

// Workspace key to its data, in insertion order (the order of the workspace list).
class WorkspaceDataMap {
public:
    bool contains(const QString& key) const;
    // Throws std::out_of_range for an unknown key.
    const WorkspaceData& at(const QString& key) const;
    // Replaces the entry of key, or appends it.
    void set(const QString& key, WorkspaceData data);
    QStringList keys() const;
    qsizetype size() const { return entries_.size(); }
    bool operator==(const WorkspaceDataMap&) const = default;

private:
    QList<QPair<QString, WorkspaceData>> entries_;
};

namespace sample {
inline const QString personName = QStringLiteral("Asha Verma");
inline const QString personEmail = QStringLiteral("asha.verma@halvex.example");
inline const QString personPhone = QStringLiteral("9876543210");
inline const QString primaryMailbox = QStringLiteral("hello@halvex.example");
inline const QString secondMailbox = QStringLiteral("support@halvex.example");
// The sample workspaces, in the order the store seeds them.
inline const QStringList workspaceNames{QStringLiteral("Halvex Vazaz"), QStringLiteral("Client projects"),
                                        QStringLiteral("Personal")};
} // namespace sample

// The sample data of one workspace; the workspace's name appears in a mail and an application.
WorkspaceData seedWorkspace(const QString& workspace);

} // namespace cr
