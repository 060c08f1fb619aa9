/*
 * Derives what an account page shows and edits from plain values: initials, phone text, linked
 * providers and device sessions. The list functions return changed copies and leave their input
 * alone. The two notification functions instead write to the store, replacing the list of its
 * current workspace through update().
 */
#include "core/view_state/preview_account_store.h"

namespace cr::preview {

QString initials(const QString& name) {
    QString out;
    // Empty parts are skipped, so at(0) always has a character to read. "ada  king lee" gives
    // "AK": the loop stops once two are taken.
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (out.size() == 2)
            break;
        out.append(word.at(0));
    }
    return out.toUpper();
}

QString shownPhone(const QString& phone) {
    return phone.startsWith(QLatin1Char('+')) ? phone : QStringLiteral("+91 ") + phone;
}

QStringList withConnection(const QStringList& connected, const QString& provider, bool link) {
    QStringList out = connected;
    if (link) {
        // Linking twice adds nothing, while unlinking removes every equal entry.
        if (!out.contains(provider))
            out.append(provider);
    } else {
        out.removeAll(provider);
    }
    return out;
}

bool currentSession(const QString& session) {
    return session.startsWith(QLatin1String("This"));
}

QStringList withoutSession(const QStringList& sessions, const QString& session) {
    QStringList out = sessions;
    // For the current device the list comes back unchanged, without any error.
    if (!currentSession(session))
        out.removeAll(session);
    return out;
}

void dismissNotification(ViewStateStore& store, const QString& text) {
    store.update(store.state().workspace, [&](const WorkspaceData& w) {
        QStringList list = w.notifications;
        list.removeAll(text);
        return w.copyWith({.notifications = list});
    });
}

void clearNotifications(ViewStateStore& store) {
    store.update(store.state().workspace,
                 [](const WorkspaceData& w) { return w.copyWith({.notifications = QStringList()}); });
}

} // namespace cr::preview
