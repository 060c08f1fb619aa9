#pragma once

// What the screens work with after sign-in: profile, workspaces, the current workspace and its
// mailboxes. Immutable; every change makes a copy.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr {

struct LiveSession {
    using Json = nlohmann::ordered_json;

    bool ready = false;
    bool loading = false;
    std::optional<QString> error;
    Json user = Json::object();
    Json workspaces = Json::array();
    Json mailboxes = Json::array();
    QString workspace; // publicId, empty for none
    QString mailbox;   // id, empty for none

    struct Changes {
        std::optional<bool> ready{};
        std::optional<bool> loading{};
        std::optional<QString> error{}; // always replaced: no error given clears it
        std::optional<QString> workspace{};
        std::optional<QString> mailbox{};
        std::optional<Json> mailboxes{};
    };
    // Keeps user and workspaces.
    LiveSession copy(const Changes& c) const;

    // The current workspace's name, else "Choose workspace".
    QString workspaceName() const;
    // The current mailbox's address, else "Choose mailbox".
    QString mailboxAddress() const;

    static LiveSession initial() { return {}; }
    static LiveSession signedOut() {
        LiveSession s;
        s.ready = true;
        return s;
    }
    bool operator==(const LiveSession&) const = default;
};

} // namespace cr
