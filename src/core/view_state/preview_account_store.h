#pragma once

// The rules of the preview account page over the sample account of the view-state store: the
// avatar's initials, the phone as shown, linked providers, device sessions and notifications.

#include "core/view_state/view_state_store.h"

namespace cr::preview {

// The first character of each of the first two non-empty blank-separated words, upper-cased.
QString initials(const QString& name);
// "+91 " before a number that does not begin with "+".
QString shownPhone(const QString& phone);
// The list with provider added at the end (once) or removed.
QStringList withConnection(const QStringList& connected, const QString& provider, bool link);
// Every entry equal to session removed; the current device ("This ...") is never removed.
QStringList withoutSession(const QStringList& sessions, const QString& session);
bool currentSession(const QString& session);
// The current workspace's notifications without every one equal to text.
void dismissNotification(ViewStateStore& store, const QString& text);
void clearNotifications(ViewStateStore& store);

inline const QStringList signInProviders{QStringLiteral("Google"), QStringLiteral("GitHub")};

} // namespace cr::preview
