/*
 * Makes changed copies of the session snapshot and finds the display texts for the chosen
 * workspace and mailbox. The texts come from a search by id through the JSON lists, with a fixed
 * prompt when the search gives nothing.
 */
#include "core/session/live_session.h"

#include "core/json_read.h"

namespace cr {

LiveSession LiveSession::copy(const Changes& c) const {
    LiveSession s = *this;
    if (c.ready)
        s.ready = *c.ready;
    if (c.loading)
        s.loading = *c.loading;
    // Even a copy that changes only the mailbox drops a shown failure; pass the error again to
    // keep it.
    s.error = c.error;
    if (c.workspace)
        s.workspace = *c.workspace;
    if (c.mailbox)
        s.mailbox = *c.mailbox;
    if (c.mailboxes)
        s.mailboxes = *c.mailboxes;
    return s;
}

namespace {
QString memberOfMatch(const nlohmann::ordered_json& list, const char* idKey, const QString& id,
                      const char* member) {
    if (!list.is_array())
        return {};
    // The first matching item decides, even when its member is empty.
    for (const auto& item : list)
        if (item.is_object() && item.contains(idKey) && json::text(item[idKey]) == id)
            return json::text(item, member);
    return {};
}
} // namespace

QString LiveSession::workspaceName() const {
    const QString name = memberOfMatch(workspaces, "publicId", workspace, "name");
    return name.isEmpty() ? QStringLiteral("Choose workspace") : name;
}

QString LiveSession::mailboxAddress() const {
    const QString address = memberOfMatch(mailboxes, "id", mailbox, "address");
    return address.isEmpty() ? QStringLiteral("Choose mailbox") : address;
}

} // namespace cr
