#pragma once

// What the mail views need beyond one mailbox: the contacts sheet's listing (the contacts ride on
// the folder listing of the current address) and the switch to another mailbox of the session.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace cr {

namespace mail {
// The listing that carries the contacts: the folder of the address (its folderId, else its folder
// role, else the inbox) at position 0, without search.
QString mailContactsPath(const QString& base, const std::optional<QString>& folderId,
                         const std::optional<QString>& folder);
} // namespace mail

class MailContacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // {basePath, listPath} for the sheet, or an empty map without a workspace and a mailbox.
    Q_INVOKABLE QVariantMap sheet(QObject* context) const;

    // {id, label} per mailbox of the session, in its order.
    Q_INVOKABLE QVariantList mailboxOptions(QObject* context) const;
    // The picker's choice: only while the workspace is still the one it opened in. The address
    // follows (mailbox set; message, folder, folderId and position dropped).
    Q_INVOKABLE bool chooseMailbox(QObject* context, const QString& openedInWorkspace, const QString& id) const;
};

} // namespace cr
